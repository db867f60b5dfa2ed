// The alarms as the operator meets them in the window: the 报警 page, the
// counts in the status bar, the red title of a panel whose meter has an alarm
// waiting, 确认, and the journal read back.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "alarm_page.h"
#include "cls_display.h"
#include "e2e_fixture.h"
#include "gbk.h"
#include "station_alarms.h"
#include "tag.h"

namespace {

const std::vector<uint8_t> kReply = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};  // flow 1.234

QLabel* title_of(Tfrm_main& w, int panel) {
  for (QLabel* l : panel_labels(w.display->panels[panel]))
    if (tag(l) == 1) return l;
  return nullptr;
}

TEST_F(E2E, AnAlarmIsListedCountedMarkedOnItsPanelAcknowledgedAndJournaled) {
  tgfsim::MeterConfig answering;
  answering.port = 1;
  answering.full_scale = 50;
  answering.fixed_reply = kReply;
  add_meter(answering);
  tgfsim::MeterConfig silent = answering;
  silent.port = 2;
  silent.fault = tgfsim::Fault::silent;
  add_meter(silent);
  write_settings("[system]\r\nfresh=100\r\nrate=5\r\n");
  write_definitions("[com]\r\ncom1=1,50,M3,一号\r\ncom2=1,50\r\n[alarm]\r\ncom1=1.0,,1,\r\noffline_delay_s=1\r\n");
  Tfrm_main& w = start_window();
  auto* page = w.alarm_page();
  ASSERT_NE(page, nullptr);
  auto* table = page->findChild<QTableWidget*>("tw_alarms");
  auto* counts = w.findChild<QLabel*>("st_alarms");
  ASSERT_TRUE(table && counts);
  EXPECT_EQ(counts->text(), "报警:0 待确认:0");

  w.N3Click();
  ASSERT_TRUE(wait_until([&] {
    w.take_station_feed();
    return table->rowCount() == 2;
  }, 8000)) << log().join("\n").toStdString();
  auto row_of = [&](const QString& port) {
    for (int r = 0; r < table->rowCount(); ++r)
      if (table->item(r, 1)->text() == port) return r;
    return -1;
  };
  const int high = row_of("com1"), offline = row_of("com2");
  ASSERT_GE(high, 0);
  ASSERT_GE(offline, 0);
  EXPECT_EQ(table->item(high, 2)->text(), "一号");
  EXPECT_EQ(table->item(high, 3)->text(), "流量高");
  EXPECT_EQ(table->item(high, 4)->text(), "1.234");
  EXPECT_EQ(table->item(high, 6)->text(), "报警未确认");
  EXPECT_EQ(table->item(offline, 3)->text(), "通讯中断");
  EXPECT_EQ(counts->text(), "报警:2 待确认:2");
  EXPECT_EQ(w.findChild<QLabel*>("st_alarm_rate")->text(), "10分钟:2");
  EXPECT_TRUE(title_of(w, 1)->property("alarmed").toBool());
  EXPECT_TRUE(title_of(w, 2)->property("alarmed").toBool());
  EXPECT_EQ(label(2, 1), "com2-(脱机,14:03:27)") << "the title still says which meter and since when";
  EXPECT_EQ(log().filter("com1 报警 流量高 1.234 > 1.0").size(), 1) << log().join("\n").toStdString();

  // 确认 of the selected row.
  table->selectRow(high);
  page->findChild<QPushButton*>("btn_ack")->click();
  w.take_station_feed();
  EXPECT_EQ(counts->text(), "报警:2 待确认:1");
  EXPECT_EQ(table->item(row_of("com1"), 6)->text(), "报警已确认");
  EXPECT_FALSE(title_of(w, 1)->property("alarmed").toBool());
  EXPECT_TRUE(title_of(w, 2)->property("alarmed").toBool());
  EXPECT_EQ(log().filter("com1 报警确认 流量高").size(), 1);

  // The journal below: the acknowledgement with who gave it.
  page->findChild<QPushButton*>("btn_query")->click();
  auto* journal = page->findChild<QTableWidget*>("tw_journal");
  ASSERT_NE(journal, nullptr);
  ASSERT_EQ(journal->rowCount(), 2);
  bool found = false;
  for (int r = 0; r < journal->rowCount(); ++r) {
    if (journal->item(r, 1)->text() != "com1-(一号)") continue;
    found = true;
    EXPECT_EQ(journal->item(r, 2)->text(), "流量高");
    EXPECT_EQ(journal->item(r, 7)->text(), QString::fromStdString(tgf::login_name()));
  }
  EXPECT_TRUE(found);

  // 搁置 of the silent meter's alarm: listed apart, out of the counts, its panel title plain.
  table->clearSelection();
  table->selectRow(row_of("com2"));
  page->findChild<QLineEdit*>("le_shelve_reason")->setText("检修");
  page->findChild<QPushButton*>("btn_shelve")->click();
  w.take_station_feed();
  EXPECT_EQ(counts->text(), "报警:1 待确认:0");
  EXPECT_EQ(table->rowCount(), 1);
  auto* shelved = page->findChild<QTableWidget*>("tw_shelved");
  ASSERT_EQ(shelved->rowCount(), 1);
  EXPECT_EQ(shelved->item(0, 0)->text(), "com2");
  EXPECT_EQ(shelved->item(0, 7)->text(), "检修");
  EXPECT_FALSE(title_of(w, 2)->property("alarmed").toBool());
  EXPECT_EQ(log().filter("com2 报警搁置 通讯中断").size(), 1) << log().join("\n").toStdString();
  shelved->selectRow(0);
  page->findChild<QPushButton*>("btn_unshelve")->click();
  w.take_station_feed();
  EXPECT_EQ(shelved->rowCount(), 0);
  EXPECT_EQ(counts->text(), "报警:2 待确认:1");
  w.N4Click();
}

}  // namespace

namespace {

// The limits are typed into the settings page's table: a value that does not
// convert is refused with its port and field, nothing written; a good one is
// written into the definitions file's [alarm] section, shown in its text, and
// judged at once, without a restart.
TEST_F(E2E, AlarmLimitsAreTypedIntoTheSettingsTableCheckedWrittenAndAppliedAtOnce) {
  tgfsim::MeterConfig m;
  m.port = 1;
  m.full_scale = 50;
  m.fixed_reply = kReply;  // flow 1.234
  add_meter(m);
  write_settings("[system]\r\nfresh=100\r\nrate=5\r\n");
  write_definitions("[com]\r\ncom1=1,50\r\n");
  Tfrm_main& w = start_window();
  QTableWidget* t = w.tw_alarm_limits;
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rowCount(), 1) << "a row for the polled port";
  EXPECT_EQ(t->item(0, 0)->text(), "com1");
  EXPECT_TRUE(w.chk_alarm_offline->isChecked());
  const std::string cfg_before = read_bytes(dir_.filePath("tgfmon.cfg"));

  t->item(0, 1)->setText("1.O");
  w.btn_saveClick();
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].text, "com1 的报警上限 \"1.O\" 不是数字");
  EXPECT_EQ(read_bytes(dir_.filePath("tgfmon.cfg")), cfg_before) << "nothing written";

  w.N3Click();
  t->item(0, 1)->setText("1.0");
  t->item(0, 3)->setText("1");
  w.btn_saveClick();
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1].text, "参数保存成功！\n已生效：报警限值") << "limits apply while polling";
  const std::string cfg = tgf::gbk_to_utf8(read_bytes(dir_.filePath("tgfmon.cfg")));
  EXPECT_NE(cfg.find("[com]\r\ncom1=1,50\r\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("[alarm]"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("com1=1.0,,1,"), std::string::npos) << cfg;
  EXPECT_TRUE(w.memo_coms->toPlainText().contains("com1=1.0,,1,")) << "the text shows what the table wrote";

  auto* table = w.alarm_page()->findChild<QTableWidget*>("tw_alarms");
  ASSERT_TRUE(wait_until([&] {
    w.take_station_feed();
    return table->rowCount() == 1;
  }, 6000)) << "the new limit was not judged without a restart";
  EXPECT_EQ(table->item(0, 3)->text(), "流量高");
  w.N4Click();
}

}  // namespace
