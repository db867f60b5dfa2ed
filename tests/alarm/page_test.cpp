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
#include <QGroupBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "alarm_csv.h"
#include "alarm_page.h"
#include "engine_fixture.h"
#include "qt_app.h"

namespace tgf::alarm::testing {
namespace {

// gtest takes ownership of the environment and runs its SetUp before the first test; the pointer
// is kept only so that the call runs during static initialisation, before any AlarmPage is built.
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>());
// 2026-12-12T00:00+08:00, fourteen hours before the base (14:00 there).
constexpr std::int64_t kDec12 = kBaseMs / 1000 - 14 * 3600;

// Builds a current-alarm row on port 5. Only a high alarm carries a value of 70 and a limit of 60;
// every other kind gets kNoValue for both. raised_ms is an offset handed to at_ms, so 207000
// becomes 207 s after the base, which the page shows as 14:03:27.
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

// Each test gets a fresh page_. It is built in the fixture's constructor, before SetUp moves the
// zone, which is why the last test lets its dates follow the clock.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Overwrite is set to 1 so an inherited TZ is replaced, and tzset makes the C library read it
    // again. Without this the expected local times and midnight ranges would depend on the
    // machine.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  // The lookups go by object name and return null if no child has that name. The tests dereference
  // the result straight away, so a renamed widget crashes the test rather than failing an
  // expectation.
  QTableWidget* alarms() { return page_.findChild<QTableWidget*>("tw_alarms"); }
  QTableWidget* journal() { return page_.findChild<QTableWidget*>("tw_journal"); }
  QPushButton* button(const char* name) { return page_.findChild<QPushButton*>(name); }
  // Collects one row's texts in column order. A cell with no item reads "?", so a missing item
  // shows as a mismatch and not as a null dereference.
  QStringList cells(QTableWidget* t, int r) {
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c) out << (t->item(r, c) ? t->item(r, c)->text() : "?");
    return out;
  }
  AlarmPage page_;
};

TEST_F(PageTest, CurrentAlarmsShowTheirStateAndTheWaitingOnesStandOut) {
  // Bold marks the unacknowledged rows (ids 1 and 3) whether they are still active or already
  // cleared; the acknowledged row 2 stays plain.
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
  // All three rows are kept, including the cleared one that is still waiting for acknowledgement.
  ASSERT_EQ(alarms()->rowCount(), 3);
  // The full first row: 207 s after the base, "com5", the kind text, value and limit with one
  // decimal, the state, and an empty last column.
  EXPECT_EQ(cells(alarms(), 0),
            QStringList({"2026-12-12 14:03:27", "com5", "1#进水", "流量高", "70.0", "60.0", "报警未确认", ""}));
  // Column 6 holds the state text and column 3 the kind, whose font carries the bold mark.
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(cases[r].state);
    EXPECT_EQ(alarms()->item(r, 6)->text(), cases[r].state);
    EXPECT_EQ(alarms()->item(r, 3)->font().bold(), cases[r].bold);
  }
  // Rows 0 and 2 are both waiting, but the first is active and the last is cleared, so only their
  // backgrounds tell them apart.
  EXPECT_NE(alarms()->item(0, 0)->background(), alarms()->item(2, 0)->background())
      << "active and cleared waiting alarms differ";
  // Acknowledge-all is enabled while at least one row waits. Replacing the list with only the
  // acknowledged alarm turns it off.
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
  // Row 1 is alarm 12, which is already acknowledged. Selecting it alone does not enable the
  // button.
  alarms()->selectRow(1);
  EXPECT_FALSE(button("btn_ack")->isEnabled()) << "an acknowledged alarm";
  // With every row selected, the click emits one acknowledge_requested per waiting row, in row
  // order. Alarm 12 is skipped, so only 11 and 13 arrive.
  alarms()->selectAll();
  ASSERT_TRUE(button("btn_ack")->isEnabled());
  button("btn_ack")->click();
  ASSERT_EQ(one.count(), 2);
  EXPECT_EQ(one[0][0].toULongLong(), 11u);
  EXPECT_EQ(one[1][0].toULongLong(), 13u);
  // A refresh keeps the selection by alarm number, wherever the row moved.
  page_.set_alarms({row(20, Kind::low, true, false, 0), row(13, Kind::stall, false, false, 2000)});
  // Alarm 13 moved from row 2 to row 1 and is still selected. The new alarm 20 is not.
  ASSERT_EQ(alarms()->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(alarms()->selectionModel()->selectedRows()[0].row(), 1);
  // Acknowledge-all sends its own signal once, rather than one per row.
  button("btn_ack_all")->click();
  EXPECT_EQ(all.count(), 1);
}

TEST_F(PageTest, TheJournalRangeAndPortAreAskedForAndItsRowsExportAsCsv) {
  // The port box lists every port first and then the given ports. Index 0 asks with port -1 and
  // index 2 asks for port 5.
  page_.set_ports({3, 5});
  page_.findChild<QDateEdit*>("dt_from")->setDate(QDate(2026, 12, 10));
  page_.findChild<QDateEdit*>("dt_to")->setDate(QDate(2026, 12, 12));
  auto* port = page_.findChild<QComboBox*>("cb_port");
  // Each Query click emits journal_requested with from and to in epoch seconds and the port.
  QSignalSpy asked(&page_, &AlarmPage::journal_requested);
  const struct {
    int index;
    int port;
  } cases[] = {{0, -1}, {2, 5}};
  for (const auto& c : cases) {
    port->setCurrentIndex(c.index);
    button("btn_query")->click();
    ASSERT_FALSE(asked.isEmpty());
    // takeLast removes the request, so the next case checks only its own signal.
    const auto args = asked.takeLast();
    // Shanghai midnights: 2026-12-10T00:00+08:00 to 2026-12-13T00:00+08:00.
    EXPECT_EQ(args[0].toLongLong(), kDec12 - 2 * 86400);
    // The to bound is the midnight after the to date. That makes the range end-exclusive and
    // covers the whole last day, which is base-day midnight plus one day.
    EXPECT_EQ(args[1].toLongLong(), kDec12 + 86400);
    EXPECT_EQ(args[2].toInt(), c.port);
  }

  JournalRow j;
  j.port = 5;
  j.name = "1#进水";
  j.kind = Kind::high;
  // Raised 207 s and cleared 250 s after the base, which the journal shows as 14:03:27 and
  // 14:04:10.
  j.raised = kBaseMs / 1000 + 207;
  j.cleared = kBaseMs / 1000 + 250;
  j.value = 70;
  j.limit = 60;
  // The second argument is an error text. It is shown in the journal's label alongside the rows it
  // came with.
  page_.set_journal({j}, "读取报警记录失败");
  ASSERT_EQ(journal()->rowCount(), 1);
  // In the journal, port and name share one cell as "com5-(1#进水)". The three trailing columns stay
  // empty because the row has none of their data.
  EXPECT_EQ(cells(journal(), 0), QStringList({"2026-12-12 14:03:27", "com5-(1#进水)", "流量高", "70.0", "60.0",
                                              "2026-12-12 14:04:10", "", "", ""}));
  EXPECT_EQ(page_.findChild<QLabel*>("lb_journal_error")->text(), "读取报警记录失败");
  // QTemporaryDir deletes its folder when it goes out of scope, CSV included.
  QTemporaryDir dir;
  const QString path = dir.filePath("报警.csv");
  QString error;
  // The export writes exactly the bytes journal_csv makes for the shown rows, so the page adds no
  // text of its own.
  ASSERT_TRUE(page_.export_journal(path, &error)) << error.toStdString();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().toStdString(), journal_csv({j}));
  // A path through folders that do not exist makes the export return false and fill error with a
  // message starting "无法写入".
  EXPECT_FALSE(page_.export_journal(dir.filePath("no/such/folder/x.csv"), &error));
  EXPECT_TRUE(error.startsWith("无法写入")) << error.toStdString();
}

// The 备注 column: a restart's settlement, chattering with its count, a shelf with its reason.
TEST_F(PageTest, TheRemarkSaysRestartChatteringAndShelving) {
  // A row whose note is kRestartNote gets the remark "程序重启" in column 8.
  JournalRow settled;
  settled.port = 5;
  settled.kind = Kind::offline;
  settled.raised = kBaseMs / 1000;
  settled.cleared = kBaseMs / 1000 + 60;
  settled.note = kRestartNote;
  // The copy clears the note and carries a chatter count of 7 and a shelf instead, so its remark
  // joins the two parts with "；".
  JournalRow chatter = settled;
  chatter.note.clear();
  chatter.chatter = 7;
  chatter.shelved_at = kBaseMs / 1000 + 120;            // 14:02
  chatter.shelved_until = chatter.shelved_at + 3600;    // 15:02
  // The shelf ended by hand before its planned end. The remark therefore closes at the unshelve
  // time, 14:12, and not at shelved_until, 15:02.
  chatter.unshelved = chatter.shelved_at + 600;         // 14:12, by hand
  chatter.shelved_by = "zhang";
  chatter.shelve_reason = "检修";
  page_.set_journal({settled, chatter});
  EXPECT_EQ(journal()->item(0, 8)->text(), "程序重启");
  EXPECT_EQ(journal()->item(1, 8)->text(), "频繁报警 7 次；搁置 12-12 14:02～12-12 14:12（zhang：检修）");
  // The tooltip repeats the remark, so a text cut off by the column can still be read in full.
  EXPECT_EQ(journal()->item(1, 8)->toolTip(), journal()->item(1, 8)->text());
  // remark_text also serves current alarms: a chattering AlarmRow reports its count without the
  // shelf part.
  AlarmRow a = row(1, Kind::high, true, false, 0);
  a.chatter = true;
  a.count = 3;
  EXPECT_EQ(remark_text(a), "频繁报警 3 次");
}

// At the window's first size every time is there in full, and the spare width
// of a grown page goes to 备注, not to the times.
TEST_F(PageTest, EveryTimeIsReadableInFullAtTheFirstSizeAndWhenGrown) {
  // A long name, a three-digit port and every time filled in make this row about as wide as a
  // journal row gets.
  JournalRow j;
  j.port = 123;
  j.name = "12#出水总管";
  j.kind = Kind::definition;
  j.raised = kBaseMs / 1000;
  j.cleared = j.raised + 3600;
  j.acked = j.raised + 7200;
  j.acked_by = "operator";
  j.note = kRestartNote;
  // The large value and limit widen the numeric columns of the current list.
  AlarmRow a = row(1, Kind::backwards, true, false, 0);
  a.value = 123456789.125;
  a.limit = 123456790.5;
  page_.set_alarms({a});
  page_.set_journal({j});
  // One pass runs at the window's first size and one at a grown size; both must fit every cell.
  for (const QSize size : {QSize(741, 462), QSize(1600, 1000)}) {
    SCOPED_TRACE(size.width());
    page_.resize(size);
    // The page has to be shown and exposed before its columns get their laid-out widths.
    // processEvents then runs the resize handling still queued.
    page_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
    QCoreApplication::processEvents();
    for (QTableWidget* t : {alarms(), journal()}) {
      const QFontMetrics fm(t->font());
      // Every column but the last (备注) must be at least its text's advance plus 6 pixels wide. The
      // last column is left to take what is spare.
      for (int c = 0; c < t->columnCount() - 1; ++c) {
        const QString text = t->item(0, c)->text();
        EXPECT_GE(t->columnWidth(c), fm.horizontalAdvance(text) + 6) << t->objectName().toStdString() << " " << c
                                                                       << " " << text.toStdString();
      }
    }
    const int remark = journal()->columnCount() - 1;
    // At the grown width, 备注 must be wider than the first time column, and that column must stay
    // under twice the width of a time string.
    if (size.width() > 1000) {
      EXPECT_GT(journal()->columnWidth(remark), journal()->columnWidth(0)) << "the spare width goes to 备注";
      EXPECT_LT(journal()->columnWidth(0), 2 * QFontMetrics(journal()->font()).horizontalAdvance("2026-12-12 14:00:00"))
          << "a time column is as wide as its time";
    }
  }
}

// Real clicks: a row chosen, a reason typed, 搁置; the shelf listed apart; 取消搁置.
TEST_F(PageTest, ShelveAndUnshelveWithRealClicks) {
  // The page is shown at its first size so that real mouse clicks land on laid-out cells.
  page_.resize(741, 462);
  page_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  page_.set_alarms({row(1, Kind::high, true, false, 0), row(2, Kind::offline, true, false, 1000)});
  QSignalSpy shelve(&page_, &AlarmPage::shelve_requested);
  QSignalSpy unshelve(&page_, &AlarmPage::unshelve_requested);
  auto* reason = page_.findChild<QLineEdit*>("le_shelve_reason");
  auto* length = page_.findChild<QComboBox*>("cb_shelve_for");
  ASSERT_TRUE(reason && length);

  // Clicking the centre of row 1's kind cell selects the offline alarm on port 5.
  QTest::mouseClick(alarms()->viewport(), Qt::LeftButton, {}, alarms()->visualItemRect(alarms()->item(1, 3)).center());
  ASSERT_EQ(alarms()->selectionModel()->selectedRows().size(), 1);
  EXPECT_FALSE(button("btn_shelve")->isEnabled()) << "no reason yet";
  // Clicking the disabled button emits nothing; shelving needs a reason.
  QTest::mouseClick(button("btn_shelve"), Qt::LeftButton);
  EXPECT_EQ(shelve.count(), 0);
  QTest::keyClicks(reason, "pump 3");  // typed key by key (QTest types ASCII only)
  length->setCurrentIndex(1);  // 1小时
  ASSERT_TRUE(button("btn_shelve")->isEnabled());
  QTest::mouseClick(button("btn_shelve"), Qt::LeftButton);
  ASSERT_EQ(shelve.count(), 1);
  // The shelve request carries the port, the kind as an int, the length in minutes (60 for index
  // 1) and the reason typed.
  EXPECT_EQ(shelve[0][0].toInt(), 5);
  EXPECT_EQ(shelve[0][1].toInt(), static_cast<int>(Kind::offline));
  EXPECT_EQ(shelve[0][2].toInt(), 60);
  EXPECT_EQ(shelve[0][3].toString(), "pump 3");
  // After a shelve request the reason field is emptied.
  EXPECT_TRUE(reason->text().isEmpty()) << "the next shelf asks for its own reason";

  // The station answers: the offline alarm is shelved, listed apart.
  AlarmRow shelved = row(2, Kind::offline, true, false, 1000);
  // The shelf runs from 5 s after the base to one hour later, which the shelved table shows as
  // 14:00:05 and 15:00:05, together with its reason and user.
  shelved.shelf = Shelf{true, at_ms(5000), at_ms(5000 + 3600000), "换表", "zhang"};
  // set_shelves fills the shelved table. set_alarms drops the shelved alarm from the current list,
  // so only alarm 1 remains there.
  page_.set_shelves({ShelvedKind{5, "1#进水", Kind::offline, shelved.shelf}});
  page_.set_alarms({row(1, Kind::high, true, false, 0), shelved});
  EXPECT_EQ(alarms()->rowCount(), 1) << "the shelved alarm left the current list";
  auto* box = page_.findChild<QGroupBox*>("gb_shelved");
  auto* table = page_.findChild<QTableWidget*>("tw_shelved");
  ASSERT_TRUE(box && table);
  // The shelved group is visible while there is at least one shelf, and it is hidden again once
  // the list is empty.
  EXPECT_TRUE(box->isVisible());
  ASSERT_EQ(table->rowCount(), 1);
  // The state column shows "报警未确认" because the shelved alarm was never acknowledged.
  EXPECT_EQ(cells(table, 0), QStringList({"com5", "1#进水", "通讯中断", "2026-12-12 14:00:05", "2026-12-12 15:00:05",
                                           "zhang", "报警未确认", "换表"}));
  // Unshelve stays off until a row of the shelved table is selected.
  EXPECT_FALSE(button("btn_unshelve")->isEnabled());
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0, 2)).center());
  ASSERT_TRUE(button("btn_unshelve")->isEnabled());
  QTest::mouseClick(button("btn_unshelve"), Qt::LeftButton);
  ASSERT_EQ(unshelve.count(), 1);
  // Unshelving names only the port and the kind, with no reason and no length.
  EXPECT_EQ(unshelve[0][0].toInt(), 5);
  EXPECT_EQ(unshelve[0][1].toInt(), static_cast<int>(Kind::offline));
  page_.set_shelves({});
  EXPECT_FALSE(box->isVisible());
}

// The journal shows today by itself and asks again as alarms come, not for a
// past range. (The page was made before the fixture moved the time zone: its
// day may have turned since, as over a midnight, and the range follows.)
TEST_F(PageTest, TheJournalShowsTodayAndFollowsNewAlarms) {
  QSignalSpy asked(&page_, &AlarmPage::journal_requested);
  page_.set_alarms({row(1, Kind::high, true, false, 0)});
  // Both date fields start on today's date.
  EXPECT_EQ(page_.findChild<QDateEdit*>("dt_from")->date(), QDate::currentDate());
  EXPECT_EQ(page_.findChild<QDateEdit*>("dt_to")->date(), QDate::currentDate());
  page_.set_alarms({row(1, Kind::high, true, false, 0), row(2, Kind::low, true, false, 0)});
  // Alarm 2 is new, so the page asks for the journal again after a delay; the spy waits up to 5 s
  // for that.
  ASSERT_TRUE(asked.wait(5000)) << "new alarms bring the journal up to date";
  EXPECT_EQ(asked.count(), 1) << "a burst asks once";
  // The refresh asks from today's local midnight.
  EXPECT_EQ(asked[0][0].toLongLong(), QDateTime(QDate::currentDate(), QTime(0, 0)).toSecsSinceEpoch());
  page_.findChild<QDateEdit*>("dt_to")->setDate(QDate::currentDate().addDays(-3));
  page_.findChild<QDateEdit*>("dt_from")->setDate(QDate::currentDate().addDays(-4));
  asked.clear();
  // journal_due is the timer behind that delayed request. It is idle once the request has gone
  // out.
  auto* due = page_.findChild<QTimer*>("journal_due");
  ASSERT_NE(due, nullptr);
  ASSERT_FALSE(due->isActive());
  // With the range wholly in the past, a new alarm does not start the timer, and no request
  // follows.
  page_.set_alarms({row(3, Kind::stall, true, false, 0)});
  EXPECT_FALSE(due->isActive()) << "a past range stays as it was asked";
  EXPECT_EQ(asked.count(), 0);
}

}  // namespace
}  // namespace tgf::alarm::testing
