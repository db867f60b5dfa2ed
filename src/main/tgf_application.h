// The application object: Qt's own texts in Chinese, and an error that escapes
// an event handler is shown with its message while the program goes on, as the
// operator's tool must keep polling.
#pragma once

#include <QApplication>
#include <QTranslator>

class TgfApplication : public QApplication {
 public:
  TgfApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // The application title: plain message dialogs, the error report, the about
  // dialog's caption.
  static const char* title();

  // Whether Qt's Chinese translation was found and installed.
  bool chinese_qt_texts() const { return chinese_qt_texts_; }

 private:
  QTranslator qt_texts_;
  bool chinese_qt_texts_ = false;
};

// Shows the main window where the layout puts it (left 268, top 154), as far
// as the window manager allows.
void open_main_window(QWidget& window);

// Shows an error message the way the error report does (a message box with the
// error's text); tests answer it through the dialog responder.
void report_error(const QString& message);
