#include "dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

namespace {
DialogResponder& responder() {
  static DialogResponder r;
  return r;
}
}  // namespace

void set_dialog_responder(DialogResponder r) { responder() = std::move(r); }

void show_message(QWidget* parent, const QString& text) {
  DialogRequest req;
  req.kind = DialogRequest::PlainMessage;
  req.text = text;
  req.caption = QApplication::applicationDisplayName();
  if (responder()) {
    responder()(req);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, req.caption, text, QMessageBox::Ok, parent);
  box.exec();
}

int message_box(QWidget* parent, const QString& text, const QString& caption,
                QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
  DialogRequest req;
  req.kind = DialogRequest::MessageBox;
  req.text = text;
  req.caption = caption;
  req.icon = icon;
  req.buttons = buttons;
  if (responder()) return responder()(req).button;
  QMessageBox box(icon, caption, text, buttons, parent);
  return box.exec();
}

QString ask_save_file_name(QWidget* parent, const QString& filter, const QString& default_suffix) {
  DialogRequest req;
  req.kind = DialogRequest::SaveFile;
  req.filter = filter;
  req.default_suffix = default_suffix;
  QString path;
  if (responder()) {
    path = responder()(req).path;
  } else {
    QFileDialog dlg(parent);
    dlg.setObjectName("dlg_save");
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setNameFilter(filter);
    dlg.setDefaultSuffix(default_suffix);
    // A saved log replaces an existing file without asking.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    path = dlg.selectedFiles().first();
  }
  if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty() && !default_suffix.isEmpty())
    path += "." + default_suffix;
  return path;
}
