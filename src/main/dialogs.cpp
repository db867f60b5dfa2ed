#include "dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeView>
#include <algorithm>

#include "app_title.h"

namespace {

// Qt's own file dialog cuts its type and date columns (纯…档, 2026/1…) at its
// default width: the columns after the name take their texts' width once the
// folder is read, and the dialog is wide enough for them.
void fit_detail_columns(QFileDialog& dlg) {
  auto* view = dlg.findChild<QTreeView*>();
  if (!view) return;  // the desktop's own dialog sizes itself
  dlg.resize(std::max(dlg.width(), 720), std::max(dlg.height(), 420));
  auto fit = [view] {
    QHeaderView* head = view->header();
    for (int c = 1; c < head->count(); ++c) view->resizeColumnToContents(c);
  };
  QObject::connect(&dlg, &QFileDialog::directoryEntered, view, fit, Qt::QueuedConnection);
  if (auto* model = view->model()) {
    QObject::connect(model, &QAbstractItemModel::layoutChanged, view, fit);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, view, fit);
  }
  fit();
}

DialogResponder& responder() {
  static DialogResponder r;
  return r;
}

// A message box that only its buttons can answer. QMessageBox would take the
// No button as the answer of Esc and of the close button.
class ButtonsOnlyBox : public QMessageBox {
 public:
  ButtonsOnlyBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                 QMessageBox::StandardButtons buttons, QWidget* parent)
      : QMessageBox(icon, caption, text, buttons, parent) {
    // Window managers that honour the hint draw no close button at all.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->matches(QKeySequence::Cancel)) {
      e->accept();
      return;
    }
    QMessageBox::keyPressEvent(e);
  }
  // A button's answer closes the box without a close event; any close event
  // comes from the window manager or a close() call.
  void closeEvent(QCloseEvent* e) override { e->ignore(); }
};
}  // namespace

void set_dialog_responder(DialogResponder r) { responder() = std::move(r); }

void show_message(QWidget* parent, const QString& text) {
  DialogRequest req;
  req.kind = DialogRequest::PlainMessage;
  req.text = text;
  req.caption = QString::fromUtf8(tgf::application_title);
  if (responder()) {
    responder()(req);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, req.caption, text, QMessageBox::Ok, parent);
  box.exec();
}

int message_box(QWidget* parent, const QString& text, const QString& caption,
                QMessageBox::Icon icon, QMessageBox::StandardButtons buttons, bool buttons_only) {
  DialogRequest req;
  req.kind = DialogRequest::MessageBox;
  req.text = text;
  req.caption = caption;
  req.icon = icon;
  req.buttons = buttons;
  req.buttons_only = buttons_only;
  if (responder()) return responder()(req).button;
  if (buttons_only) {
    ButtonsOnlyBox box(icon, caption, text, buttons, parent);
    return box.exec();
  }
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
    fit_detail_columns(dlg);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    path = dlg.selectedFiles().first();
  }
  if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty() && !default_suffix.isEmpty())
    path += "." + default_suffix;
  return path;
}
