/*
 * Shows the guide built into the program in a dialog that does not block the main window;
 * show_operator_guide looks for an existing direct-child dialog of the parent and raises it, so
 * repeated calls give one window.
 */
#include "guide_dialog.h"

#include <QFile>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace tgf {

QUrl GuideDialog::source() { return QUrl("qrc:/guide/guide.md"); }

GuideDialog::GuideDialog(QWidget* parent) : QDialog(parent), browser_(new QTextBrowser(this)) {
  setObjectName("dlg_guide");
  setWindowTitle(QString::fromUtf8("操作说明"));
  // A window beside the main one: the operator reads while working.
  setModal(false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  browser_->setObjectName("tb_guide");
  browser_->setOpenExternalLinks(true);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(browser_);
  // Without the resource, the browser shows a plain notice instead of an empty page.
  if (QFile::exists(":/guide/guide.md"))
    browser_->setSource(source(), QTextDocument::MarkdownResource);
  else
    browser_->setPlainText(QString::fromUtf8("本程序未带操作说明（构建时缺少 docs/操作说明.md）。"));
  resize(960, 720);
}

GuideDialog* show_operator_guide(QWidget* parent) {
  auto* dialog = parent ? parent->findChild<GuideDialog*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (!dialog) dialog = new GuideDialog(parent);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

}  // namespace tgf
