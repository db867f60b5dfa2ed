// The settings page: the values the station read into the controls at start,
// and the save button that hands them to the station to check, write and apply.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStandardPaths>

#include "dialogs.h"
#include "frmMain.h"
#include "qt_text.h"
#include "config_paths.h"
#include "station_runner.h"

QString Tfrm_main::config_file_path(const QString& extension) const {
  return tgf::config_file_path(exe_path_, extension);
}

// One file serves the ".INI" read at start and the ".ini" write of the save: on
// a case-sensitive file system they would otherwise be two files.
QString Tfrm_main::settings_path() const { return config_file_path(".ini"); }
QString Tfrm_main::definitions_path() const { return config_file_path(".cfg"); }

void Tfrm_main::load_settings(const tgf::SettingsForm& s) {
  ed_fresh->setText(QString::fromStdString(s.fresh));
  ed_fs->setText(QString::fromStdString(s.fs));
  cmb_rate->setCurrentIndex(s.rate_index);
  cmb_len->setCurrentIndex(s.len_index);
  cmb_odd->setCurrentIndex(s.odd_index);
  chk_ignore->setChecked(s.ignore);
  ed_ports->setText(QString::fromStdString(s.ports));
  chk_quit->setChecked(s.quit);
  chk_autostart->setChecked(s.autostart);
  set_rg_ignore_index(s.ig_type);
  memo_coms->setPlainText(QString::fromStdString(s.definitions));
  load_alarm_limits(s.alarm_rows, s.alarm_offline, s.alarm_beep);
}

tgf::SettingsForm Tfrm_main::settings_form() const {
  tgf::SettingsForm f;
  f.fresh = ed_fresh->text().toStdString();
  f.fs = ed_fs->text().toStdString();
  f.rate_index = cmb_rate->currentIndex();
  f.len_index = cmb_len->currentIndex();
  f.odd_index = cmb_odd->currentIndex();
  f.ignore = chk_ignore->isChecked();
  f.ports = ed_ports->text().toStdString();
  f.quit = chk_quit->isChecked();
  f.ig_type = rg_ignore_index();
  f.autostart = chk_autostart->isChecked();
  f.definitions = memo_coms->toPlainText().toStdString();
  f.alarm_rows = alarm_limit_rows();
  f.alarm_offline = chk_alarm_offline ? chk_alarm_offline->isChecked() : true;
  f.alarm_beep = chk_alarm_beep ? chk_alarm_beep->isChecked() : true;
  return f;
}

void Tfrm_main::btn_saveClick() {
  // The station checks and writes the files and applies what applies now.
  const tgf::SettingsForm form = settings_form();
  const tgf::SaveOutcome done = station_->call([&form](tgf::Station& s) { return s.save(form); });
  take_station_feed();
  if (!done.saved) {
    show_message(this, QString::fromStdString(done.message));
    return;
  }
  if (!done.definitions.empty()) memo_coms->setPlainText(QString::fromStdString(done.definitions));
  message_box(this, QString::fromStdString(done.message), "提示", QMessageBox::Information, QMessageBox::Ok);
}

std::string lines_with_crlf(const QStringList& lines) {
  if (lines.isEmpty()) return {};
  return to_gbk(lines.join("\r\n") + "\r\n");  // one conversion for the whole text
}
