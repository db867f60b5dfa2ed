// The settings page: the nine keys of the settings file into the controls at
// start, and the save button that checks, writes and applies them.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <optional>

#include "cls_comm.h"
#include "cls_dev.h"
#include "convert.h"
#include "dialogs.h"
#include "frmMain.h"
#include "gbk.h"
#include "profile.h"
#include "qt_text.h"
#include "config_paths.h"
#include "definitions_check.h"
#include "port_list.h"
#include "settings.h"
#include "settings_keys.h"

QString Tfrm_main::config_file_path(const QString& extension) const {
  return tgf::config_file_path(exe_path_, extension);
}

// One file serves the ".INI" read at start and the ".ini" write of the save: on
// a case-sensitive file system they would otherwise be two files.
QString Tfrm_main::settings_path() const { return config_file_path(".ini"); }
QString Tfrm_main::definitions_path() const { return config_file_path(".cfg"); }

void Tfrm_main::load_settings() {
  const tgf::AcquisitionSettings s = tgf::read_acquisition_settings(settings_path().toStdString());
  for (const std::string& line : s.fallbacks) log_line(tgf::utf8_to_gbk(line));
  ed_fresh->setText(from_gbk(s.fresh));
  ed_fs->setText(from_gbk(s.fs));
  cmb_rate->setCurrentIndex(s.rate_index);
  cmb_len->setCurrentIndex(s.len_index);
  cmb_odd->setCurrentIndex(s.odd_index);
  chk_ignore->setChecked(s.ignore);
  ed_ports->setText(from_gbk(s.ports));
  chk_quit->setChecked(s.quit);
  chk_autostart->setChecked(s.autostart);
  set_rg_ignore_index(s.ig_type);

  // From the controls, not from the values read.
  core_->set_line_settings(cmb_rate->currentIndex() + 7, cmb_len->currentIndex(), cmb_odd->currentIndex());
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
  // The list is saved even while the filter is off: a bad token would bite the
  // day the filter is switched on.
  if (const auto bad = tgf::port_list_error(to_gbk(ed_ports->text()))) {
    show_message(this, QString::fromUtf8("串口列表中的 \"%1\" 不是串口号（0-255）或范围（如 5-7）")
                           .arg(from_gbk(*bad)));
    return;
  }
  // A definitions file that could not be read at start was never shown: writing
  // the memo would replace every definition in it with nothing.
  if (!definitions_unreadable_.isEmpty()) {
    show_message(this, QString::fromUtf8("串口定义文件启动时未能读取，为免覆盖，未保存任何设置：%1")
                           .arg(definitions_unreadable_));
    return;
  }
  const std::string definitions = definitions_file_bytes();
  std::optional<std::string> bad_definition;
  try {
    bad_definition = tgf::first_bad_definition(definitions);
  } catch (const tgf::ProfileError& e) {
    bad_definition = std::string(e.what());
  }
  if (bad_definition) {
    show_message(this, QString::fromStdString(*bad_definition));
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
  // Written once it was ever switched on, so that a file of the nine keys
  // stays as other tools expect it.
  if (chk_autostart->isChecked() || ini.read_string(keys::section, keys::autostart, "\x01") != "\x01")
    ini.write_bool(keys::section, keys::autostart, chk_autostart->isChecked());

  core_->apply_period(period);
  // The parity stays the one the ports were opened with until the next start.
  core_->set_line_settings(cmb_rate->currentIndex() + 7, cmb_len->currentIndex(), comm->parity_index);
  core_->apply_line_settings();

  tgf::write_file_atomically(definitions_path().toStdString(), definitions);
  message_box(this, "参数保存成功！更改串口定义需要重新启动", "提示", QMessageBox::Information,
              QMessageBox::Ok);
}

std::string Tfrm_main::definitions_file_bytes() const {
  const QString text = memo_coms->toPlainText();
  if (text.isEmpty()) return {};
  QStringList lines = text.split('\n');
  if (lines.last().isEmpty()) lines.removeLast();  // a final line end adds no line
  if (lines.isEmpty()) return {};
  return encode_text_file(lines.join("\r\n") + "\r\n", definitions_encoding_);
}

std::string lines_with_crlf(const QStringList& lines) {
  if (lines.isEmpty()) return {};
  return to_gbk(lines.join("\r\n") + "\r\n");  // one conversion for the whole text
}
