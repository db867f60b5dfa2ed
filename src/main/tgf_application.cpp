#include "tgf_application.h"

#include <exception>

#include "dialogs.h"

TgfApplication::TgfApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationDisplayName(QString::fromUtf8(title()));
  setApplicationName("tgfmon");
}

const char* TgfApplication::title() { return "ZEL电子靶流量计RS485通讯程序"; }

void report_error(const QString& message) {
  message_box(QApplication::activeWindow(), message, QApplication::applicationDisplayName(),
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
