// The operator's guide (docs/操作说明.md) in a window of its own, opened by F1.
// The text and its pictures are built into the program, so the guide shown is
// the one of this version, wherever the program runs from.
#pragma once

#include <QDialog>

class QTextBrowser;

namespace tgf {

class GuideDialog : public QDialog {
  Q_OBJECT
 public:
  explicit GuideDialog(QWidget* parent = nullptr);
  QTextBrowser* browser() const { return browser_; }
  // Where the guide is read from (a resource of the program).
  static QUrl source();

 private:
  QTextBrowser* browser_;
};

// Shows the guide beside `parent`: one window, raised when already open.
GuideDialog* show_operator_guide(QWidget* parent);

}  // namespace tgf
