// The 报警 page offscreen: the rows it shows and how the waiting ones stand
// out, the acknowledgements and journal ranges it asks for, the CSV it writes.
#include <gmock/gmock.h>
#include <stdlib.h>
#include <time.h>

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include "alarm_csv.h"
#include "alarm_page.h"
#include "engine_fixture.h"
#include "qt_app.h"

namespace tgf::alarm::testing {
namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>());
// 2026-12-12T00:00+08:00, fourteen hours before the base (14:00 there).
constexpr std::int64_t kDec12 = kBaseMs / 1000 - 14 * 3600;

AlarmRow row(std::uint64_t id, Kind kind, bool active, bool acked, std::int64_t raised_ms) {
  AlarmRow r;
  r.id = id;
  r.port = 5;
  r.name = "1#进水";
  r.kind = kind;
  r.value = kind == Kind::high ? 70 : kNoValue;
  r.limit = kind == Kind::high ? 60 : kNoValue;
  r.raised = at_ms(raised_ms);
  r.active = active;
  r.acked = acked;
  return r;
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  QTableWidget* alarms() { return page_.findChild<QTableWidget*>("tw_alarms"); }
  QTableWidget* journal() { return page_.findChild<QTableWidget*>("tw_journal"); }
  QPushButton* button(const char* name) { return page_.findChild<QPushButton*>(name); }
  QStringList cells(QTableWidget* t, int r) {
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c) out << (t->item(r, c) ? t->item(r, c)->text() : "?");
    return out;
  }
  AlarmPage page_;
};

TEST_F(PageTest, CurrentAlarmsShowTheirStateAndTheWaitingOnesStandOut) {
  const struct {
    AlarmRow row;
    const char* state;
    bool bold;
  } cases[] = {
      {row(1, Kind::high, true, false, 207000), "报警未确认", true},
      {row(2, Kind::offline, true, true, 208000), "报警已确认", false},
      {row(3, Kind::stall, false, false, 209000), "已解除未确认", true},
  };
  std::vector<AlarmRow> rows;
  for (const auto& c : cases) rows.push_back(c.row);
  page_.set_alarms(rows);
  ASSERT_EQ(alarms()->rowCount(), 3);
  EXPECT_EQ(cells(alarms(), 0),
            QStringList({"2026-12-12 14:03:27", "com5", "1#进水", "流量高", "70.0", "60.0", "报警未确认"}));
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(cases[r].state);
    EXPECT_EQ(alarms()->item(r, 6)->text(), cases[r].state);
    EXPECT_EQ(alarms()->item(r, 3)->font().bold(), cases[r].bold);
  }
  EXPECT_NE(alarms()->item(0, 0)->background(), alarms()->item(2, 0)->background())
      << "active and cleared waiting alarms differ";
  EXPECT_TRUE(button("btn_ack_all")->isEnabled());
  page_.set_alarms({row(2, Kind::offline, true, true, 208000)});
  EXPECT_FALSE(button("btn_ack_all")->isEnabled()) << "nothing waits";
}

TEST_F(PageTest, AcknowledgeAsksForTheSelectedWaitingAlarmsOnly) {
  page_.set_alarms({row(11, Kind::high, true, false, 0), row(12, Kind::offline, true, true, 1000),
                    row(13, Kind::stall, false, false, 2000)});
  QSignalSpy one(&page_, &AlarmPage::acknowledge_requested);
  QSignalSpy all(&page_, &AlarmPage::acknowledge_all_requested);
  EXPECT_FALSE(button("btn_ack")->isEnabled()) << "nothing selected";
  alarms()->selectRow(1);
  EXPECT_FALSE(button("btn_ack")->isEnabled()) << "an acknowledged alarm";
  alarms()->selectAll();
  ASSERT_TRUE(button("btn_ack")->isEnabled());
  button("btn_ack")->click();
  ASSERT_EQ(one.count(), 2);
  EXPECT_EQ(one[0][0].toULongLong(), 11u);
  EXPECT_EQ(one[1][0].toULongLong(), 13u);
  // A refresh keeps the selection by alarm number, wherever the row moved.
  page_.set_alarms({row(20, Kind::low, true, false, 0), row(13, Kind::stall, false, false, 2000)});
  ASSERT_EQ(alarms()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(alarms()->selectionModel()->selectedRows()[0].row(), 1);
  button("btn_ack_all")->click();
  EXPECT_EQ(all.count(), 1);
}

TEST_F(PageTest, TheJournalRangeAndPortAreAskedForAndItsRowsExportAsCsv) {
  page_.set_ports({3, 5});
  page_.findChild<QDateEdit*>("dt_from")->setDate(QDate(2026, 12, 10));
  page_.findChild<QDateEdit*>("dt_to")->setDate(QDate(2026, 12, 12));
  auto* port = page_.findChild<QComboBox*>("cb_port");
  QSignalSpy asked(&page_, &AlarmPage::journal_requested);
  const struct {
    int index;
    int port;
  } cases[] = {{0, -1}, {2, 5}};
  for (const auto& c : cases) {
    port->setCurrentIndex(c.index);
    button("btn_query")->click();
    ASSERT_FALSE(asked.isEmpty());
    const auto args = asked.takeLast();
    // Shanghai midnights: 2026-12-10T00:00+08:00 to 2026-12-13T00:00+08:00.
    EXPECT_EQ(args[0].toLongLong(), kDec12 - 2 * 86400);
    EXPECT_EQ(args[1].toLongLong(), kDec12 + 86400);
    EXPECT_EQ(args[2].toInt(), c.port);
  }

  JournalRow j;
  j.port = 5;
  j.name = "1#进水";
  j.kind = Kind::high;
  j.raised = kBaseMs / 1000 + 207;
  j.cleared = kBaseMs / 1000 + 250;
  j.value = 70;
  j.limit = 60;
  page_.set_journal({j}, "读取报警记录失败");
  ASSERT_EQ(journal()->rowCount(), 1);
  EXPECT_EQ(cells(journal(), 0), QStringList({"2026-12-12 14:03:27", "com5-(1#进水)", "流量高", "70.0", "60.0",
                                              "2026-12-12 14:04:10", "", ""}));
  EXPECT_EQ(page_.findChild<QLabel*>("lb_journal_error")->text(), "读取报警记录失败");
  QTemporaryDir dir;
  const QString path = dir.filePath("报警.csv");
  QString error;
  ASSERT_TRUE(page_.export_journal(path, &error)) << error.toStdString();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().toStdString(), journal_csv({j}));
  EXPECT_FALSE(page_.export_journal(dir.filePath("no/such/folder/x.csv"), &error));
  EXPECT_TRUE(error.startsWith("无法写入")) << error.toStdString();
}

}  // namespace
}  // namespace tgf::alarm::testing
