// Tfrm_about: the about dialog. Shows the program's and the driver library's
// file versions, the readme beside the program, and the maker's logo, name
// and links.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace Ui {
class frm_about;
}

class Tfrm_about : public QDialog {
  Q_OBJECT
 public:
  // exe_path: the program's full path; readme.txt and libpcomm.so are looked
  // up in its folder, and its own version information fills lb_ver.
  explicit Tfrm_about(const QString& exe_path, QWidget* parent = nullptr);
  ~Tfrm_about() override;

  static const char* const kHomePage;
  static const char* const kFeedbackPage;

  // How links are opened; tests put a recorder here so no browser starts.
  // An empty function restores QDesktopServices::openUrl.
  static void set_url_opener(std::function<void(const QUrl&)> opener);

  // Caption, readme and version labels, read afresh; runs on every show.
  void FormShow();

 public slots:
  void BitBtn1Click();
  void Label4Click();
  void Label5Click();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void load_logo();

  std::unique_ptr<Ui::frm_about> ui_;
  QString exe_path_;
};
