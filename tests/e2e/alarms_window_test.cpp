// The alarms as the operator meets them in the window: the 报警 page, the
// counts in the status bar, the red title of a panel whose meter has an alarm
// waiting, 确认, and the journal read back.
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "alarm_page.h"
#include "cls_display.h"
#include "e2e_fixture.h"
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
  write_definitions("[com]\r\ncom1=1,50,M3,一号\r\ncom2=1,50\r\n[alarm]\r\ncom1=1.0,,1,\r\n");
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
  w.N4Click();
}

}  // namespace
