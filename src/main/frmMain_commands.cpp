// The window's own commands: clear and save the traffic log, about, exit.
#include <QCheckBox>

#include "dialogs.h"
#include "frmMain.h"
#include "logview.h"
#include "profile.h"
#if __has_include("frmAbout.h")
#include "frmAbout.h"
#define TGF_HAVE_ABOUT 1
#endif

void Tfrm_main::N6Click() { Memo1->clear_lines(); }

void Tfrm_main::N12Click() {
  const QString path = ask_save_file_name(this, "文本文件(*.txt)", "txt");
  if (path.isEmpty()) return;
  // A failure raises the file error to the error report; the log stays.
  // The traffic may hold what someone typed on a line: owner and group only.
  tgf::write_file_atomically(path.toStdString(), lines_with_crlf(Memo1->lines()), 0640);
  const int answer = message_box(this, "保存成功!是否清除信息窗口？", "提示", QMessageBox::Question,
                                 QMessageBox::Yes | QMessageBox::No);
  if (answer == QMessageBox::Yes) Memo1->clear_lines();
}

void Tfrm_main::N10Click() {
#ifdef TGF_HAVE_ABOUT
  Tfrm_about dlg(exe_path_, this);
  dlg.exec();
#endif
}

void Tfrm_main::N9Click() { close(); }

bool Tfrm_main::FormCloseQuery() {
  if (!chk_quit->isChecked()) return true;
  // Only the two buttons answer: an Esc or a stray close must not decide.
  const int answer = message_box(this, "确定要退出系统？", "确认", QMessageBox::Question,
                                 QMessageBox::Yes | QMessageBox::No, /*buttons_only=*/true);
  return answer != QMessageBox::No;  // only an explicit No keeps the window open
}
