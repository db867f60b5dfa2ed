// The settings page: the nine keys of the settings file into the controls at
// start, and the save button that checks, writes and applies them.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStandardPaths>

#include "cls_comm.h"
#include "cls_dev.h"
#include "convert.h"
#include "dialogs.h"
#include "frmMain.h"
#include "profile.h"
#include "qt_text.h"
#include "settings_keys.h"

QString Tfrm_main::config_file_path(const QString& extension) const {
  const QFileInfo exe(exe_path_);
  const QString base = exe.suffix().isEmpty() ? exe.fileName() : exe.completeBaseName();
  const QString beside = exe.dir().filePath(base + extension);
  if (QFileInfo(exe.absolutePath()).isWritable()) return beside;
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty()) config = QDir::homePath() + "/.config";
  QDir().mkpath(config + "/tgfmon");
  return config + "/tgfmon/" + base + extension;
}

// One file serves the ".INI" read at start and the ".ini" write of the save: on
// a case-sensitive file system they would otherwise be two files.
QString Tfrm_main::settings_path() const { return config_file_path(".ini"); }
QString Tfrm_main::definitions_path() const { return config_file_path(".cfg"); }

namespace {
// A stored index outside its list shows and uses the key's default.
int list_index(const tgf::ProfileFile& ini, const char* key, int def, int count) {
  const int i = ini.read_int(keys::section, key, def);
  return (i >= 0 && i < count) ? i : def;
}
}  // namespace

void Tfrm_main::load_settings() {
  const tgf::ProfileFile ini(settings_path().toStdString());
  ed_fresh->setText(from_gbk(ini.read_string(keys::section, keys::fresh, "1000")));
  ed_fs->setText(from_gbk(ini.read_string(keys::section, keys::fs, "50")));
  cmb_rate->setCurrentIndex(list_index(ini, keys::rate, 2, cmb_rate->count()));
  cmb_len->setCurrentIndex(list_index(ini, keys::len, 3, cmb_len->count()));
  cmb_odd->setCurrentIndex(list_index(ini, keys::odd, 0, cmb_odd->count()));
  chk_ignore->setChecked(ini.read_bool(keys::section, keys::ignore, false));
  ed_ports->setText(from_gbk(ini.read_string(keys::section, keys::ports, "")));
  chk_quit->setChecked(ini.read_bool(keys::section, keys::quit, true));
  set_rg_ignore_index(list_index(ini, keys::ig_type, 0, 2));

  // From the controls, not from the values read.
  comm->baud_code = cmb_rate->currentIndex() + 7;
  comm->data_bits_code = cmb_len->currentIndex();
  comm->parity_index = cmb_odd->currentIndex();
}

void Tfrm_main::btn_saveClick() {
  if (ed_fresh->text().trimmed().isEmpty() || ed_fs->text().trimmed().isEmpty()) {
    show_message(this, "值不能为空");
    return;
  }
  if (chk_ignore->isChecked() && ed_ports->text().trimmed().isEmpty()) {
    show_message(this, "请输入需要忽略的串口号，以逗号分隔");
    return;
  }
  // Checked before anything is written, so a bad period never reaches the file.
  int period = 0;
  try {
    period = tgf::str_to_int(to_gbk(ed_fresh->text()));
  } catch (const tgf::ConvertError&) {
    period = 0;
  }
  if (period <= 0) {
    show_message(this, "采样频率必须是正整数（毫秒）");
    return;
  }

  tgf::ProfileFile ini(settings_path().toStdString());
  ini.write_string(keys::section, keys::fresh, to_gbk(ed_fresh->text()));
  ini.write_string(keys::section, keys::fs, to_gbk(ed_fs->text()));
  ini.write_int(keys::section, keys::rate, cmb_rate->currentIndex());
  ini.write_int(keys::section, keys::len, cmb_len->currentIndex());
  ini.write_bool(keys::section, keys::ignore, chk_ignore->isChecked());
  ini.write_string(keys::section, keys::ports, to_gbk(ed_ports->text()));
  ini.write_int(keys::section, keys::odd, cmb_odd->currentIndex());
  ini.write_bool(keys::section, keys::quit, chk_quit->isChecked());
  ini.write_int(keys::section, keys::ig_type, rg_ignore_index());

  poll_period = period;
  comm->baud_code = cmb_rate->currentIndex() + 7;
  comm->data_bits_code = cmb_len->currentIndex();
  // The parity stays the one the ports were opened with until the next start.
  for (const auto& dev : devs) {
    if (dev && dev->opened) comm->set_line(dev->port);
  }

  tgf::write_file_atomically(definitions_path().toStdString(), definitions_file_bytes());
  message_box(this, "参数保存成功！更改串口定义需要重新启动", "提示", QMessageBox::Information,
              QMessageBox::Ok);
}

std::string Tfrm_main::definitions_file_bytes() const {
  const QString text = memo_coms->toPlainText();
  if (text.isEmpty()) return {};
  QStringList lines = text.split('\n');
  if (lines.last().isEmpty()) lines.removeLast();  // a final line end adds no line
  return lines_with_crlf(lines);
}

std::string lines_with_crlf(const QStringList& lines) {
  if (lines.isEmpty()) return {};
  return to_gbk(lines.join("\r\n") + "\r\n");  // one conversion for the whole text
}
