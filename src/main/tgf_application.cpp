#include "tgf_application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <cstdio>
#include <exception>

#include "app_title.h"
#include "dialogs.h"

TgfApplication::TgfApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // No application display name: Qt would append it to every title the window
  // system shows ("确认 — …"); each window carries exactly its own caption.
  setApplicationName("tgfmon");
  // Every text of this program is Chinese, so Qt's buttons, file dialog and
  // edit menus are too, whatever the user's locale.
  // File types and sizes in Qt's dialogs follow the default locale.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (qt_texts_.load(QStringLiteral("qtbase_zh_CN"), folder) && installTranslator(&qt_texts_)) {
    chinese_qt_texts_ = true;
  } else {
    std::fprintf(stderr,
                 "tgfmon: Qt's Chinese translation qtbase_zh_CN.qm is missing from %s "
                 "(Debian package qt6-translations-l10n); Qt's own buttons and dialogs stay English\n",
                 qPrintable(folder));
  }
}

const char* TgfApplication::title() { return tgf::application_title; }

void open_main_window(QWidget& window) {
  // Qt's generated layout code sets only the size of a top-level window.
  // A place kept from the last run (the window moved itself) stays.
  if (!window.testAttribute(Qt::WA_Moved)) window.move(268, 154);
  window.show();
}

void report_error(const QString& message) {
  message_box(QApplication::activeWindow(), message, QString::fromUtf8(TgfApplication::title()),
              QMessageBox::Critical, QMessageBox::Ok);
}

bool TgfApplication::notify(QObject* receiver, QEvent* event) {
  // A handler that fails ends at that point; what it did before stays done.
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    report_error(QString::fromUtf8(e.what()));
  } catch (...) {
    report_error(QString());
  }
  return false;
}
