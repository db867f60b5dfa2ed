// The program's message dialogs and the file-save dialog, behind one seam so
// that tests answer them instead of leaving a modal loop waiting.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

struct DialogRequest {
  enum Kind { PlainMessage, MessageBox, SaveFile };
  Kind kind = PlainMessage;
  QString text;      // message text
  QString caption;   // window caption
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  bool buttons_only = false;  // Esc and the close button do not answer the box
  QString filter;    // SaveFile: "文本文件(*.txt)"
  QString default_suffix;  // SaveFile: "txt"
};

// Answer of a dialog: a QMessageBox::StandardButton for message boxes; for
// SaveFile the chosen path in `path` (empty = cancelled).
struct DialogAnswer {
  int button = QMessageBox::Ok;
  QString path;
};

using DialogResponder = std::function<DialogAnswer(const DialogRequest&)>;

// Tests install a responder; without one, real dialogs are shown.
void set_dialog_responder(DialogResponder r);

// The toolkit's plain message dialog: the application title as caption, one OK.
// Every caption is the window's whole title (no application name appended).
void show_message(QWidget* parent, const QString& text);

// The system message box; returns the button pressed. With buttons_only the
// box answers only to its buttons: Esc and the title bar's close do nothing,
// as a question whose every answer matters must not be dismissed by chance.
int message_box(QWidget* parent, const QString& text, const QString& caption,
                QMessageBox::Icon icon, QMessageBox::StandardButtons buttons, bool buttons_only = false);

// File-save dialog with a filter and a default suffix; empty when cancelled.
// A name typed without extension gets the default suffix.
QString ask_save_file_name(QWidget* parent, const QString& filter, const QString& default_suffix);
