// The application object: an error that escapes an event handler is shown with
// its message and the program goes on, as the operator's tool must keep polling.
#pragma once

#include <QApplication>

class TgfApplication : public QApplication {
 public:
  TgfApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // The application title: task bar, plain message dialogs, about caption.
  static const char* title();
};

// Shows an error message the way the error report does (a message box with the
// error's text); tests answer it through the dialog responder.
void report_error(const QString& message);
