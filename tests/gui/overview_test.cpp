// The 总览 page inside the window: what the feed gives it, sorted, filtered
// and searched; only the rows that changed are told to repaint; a
// double-click shows the tab of panels that holds the meter.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <set>

#include "gbk.h"
#include "overview_filter.h"
#include "overview_model.h"
#include "overview_page.h"
#include "overview_row.h"
#include "window_fixture.h"

namespace {

using tgf::overview::OverviewFilter;
using tgf::overview::OverviewModel;
using tgf::overview::OverviewPage;
using Clock = std::chrono::steady_clock;

// One meter as a test sets it up: its port number, the name its definition carries, and the flow,
// total and state texts plus the offline flag that a station report would carry for it.
struct Meter {
  int port;
  const char* name;  // UTF-8, "" for none
  const char* flow;
  const char* total;
  const char* state;
  bool offline;
};

// Five meters, each with its own order in every column.
const Meter kMeters[] = {
    {3, "锅炉房", "12.50", "00001200", "ok", false},
    {7, "一车间", "3.25", "00098000", "网络差", false},
    {12, "二车间", "150.00", "00000050", "ok", false},
    {20, "", "0.00", "00000000", "ok", true},
    {31, "锅炉备用", "7.75", "00045000", "答复错误", false},
};

// Fixture over the window that WindowTest builds. It keeps the overview page and has helpers that
// feed kMeters into the window through apply_feed, the same path live reports take. It also reads
// rows back either as the table shows them, through the proxy, or straight from the source model.
class OverviewTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    page = win->overview_page();
    // A fatal failure in SetUp keeps the test body from running, so no test below can reach a null
    // page.
    ASSERT_TRUE(page);
  }

  // The scan opened them all, then each reported its values as the station would.
  void feed_meters() {
    // The name goes into the device before its port opens, so the port's title already carries the
    // name when the opening creates its row. It is stored as GBK, the way the definitions hold it.
    for (const Meter& m : kMeters) {
      dev(m.port).name = tgf::utf8_to_gbk(m.name);
      open_port(m.port);
    }
    // All five views go in one batch, so the model gets the whole set in a single apply_feed, as
    // after a scan.
    tgf::FeedBatch b;
    for (const Meter& m : kMeters) b.ports.push_back(meter_view(m));
    win->apply_feed(b);
  }

  // Starts from whatever the fixture's view(port) gives for that device, such as its title and
  // unit, then overwrites only the four fields that a Meter supplies.
  tgf::PortView meter_view(const Meter& m) {
    tgf::PortView v = view(m.port);
    v.flow = m.flow;
    v.total = m.total;
    v.state = m.state;
    v.offline = m.offline;
    return v;
  }

  // The ports as the table shows them, top to bottom.
  std::vector<int> shown_ports() {
    std::vector<int> out;
    QAbstractItemModel* m = page->table()->model();
    // Reads through the table's own model, which is the filter proxy, so the result follows the
    // current sort and filter. The port comes from kPortRole rather than from the column text, so
    // "com3" never has to be parsed.
    for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->index(r, 0).data(OverviewModel::kPortRole).toInt());
    return out;
  }

  QString cell(int port, int column) {
    OverviewModel* m = page->model();
    // Goes to the source model by row_of(port), so the result does not depend on how the proxy has
    // sorted or filtered the rows.
    return m->index(m->row_of(port), column).data().toString();
  }

  OverviewPage* page = nullptr;
};

TEST(OverviewRow, NamesNumbersAndStatesFromAView) {
  using namespace tgf::overview;
  // meter_name takes the text between "-(" and the last ")". For "com12-(B(2))" that gives "B(2)",
  // inner brackets included. A title with no brackets, with empty brackets, or without a closing
  // bracket gives an empty name.
  const std::pair<const char*, const char*> names[] = {
      {"com3-(锅炉房)", "锅炉房"}, {"com3", ""}, {"com12-(B(2))", "B(2)"}, {"com1-()", ""}, {"com1-(x", ""},
  };
  for (const auto& [title, name] : names) EXPECT_EQ(meter_name(title), name) << title;
  // sort_number reads leading blanks and a sign. Text that is empty or not a number counts as 0,
  // so such a cell sorts with the zero readings.
  const std::pair<const char*, double> numbers[] = {
      {"12.50", 12.5}, {"00098000", 98000}, {"  7.75", 7.75}, {"", 0}, {"--", 0}, {"-1.5", -1.5},
  };
  for (const auto& [text, value] : numbers) EXPECT_DOUBLE_EQ(sort_number(text), value) << text;
  struct StateCase {
    bool definition_bad, gone, offline;
    const char* want;
  };
  // The order of precedence: definition_bad wins over gone and offline, either gone or offline
  // alone gives 脱机, and only when none of the three is set does the state from the feed show
  // through.
  for (const StateCase c : {StateCase{false, false, false, "网络差"}, StateCase{true, true, true, "定义有误"},
                            StateCase{false, true, false, "脱机"}, StateCase{false, false, true, "脱机"}}) {
    tgf::PortView v;
    v.state = "网络差";
    v.definition_bad = c.definition_bad;
    v.gone = c.gone;
    v.offline = c.offline;
    EXPECT_EQ(shown_state(v), c.want);
  }
}

TEST(OverviewSearch, APortIsFoundByTheStartOfItsName) {
  struct Case {
    const char* search;
    int port;
    bool found;
  };
  // A search matches only when it is a case-insensitive prefix of "com" plus the port number and
  // is at least "com". So "com4" finds 4 and 40 to 49 but not 14. "com41" does not find 141. "co",
  // "om4", "4", "com4x" and "" find nothing.
  const Case cases[] = {
      {"com4", 4, true},   {"com4", 40, true},  {"com4", 49, true},  {"com4", 41, true},
      {"com4", 14, false}, {"com4", 5, false},  {"com4", 4, true},   {"COM4", 44, true},
      {"Com41", 41, true}, {"com41", 4, false}, {"com41", 141, false}, {"com1", 141, true},
      {"com", 255, true},  {"co", 7, false},    {"4", 4, false},     {"om4", 4, false},
      {"com4x", 4, false}, {"", 4, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tgf::overview::search_names_port(QString::fromUtf8(c.search), c.port), c.found)
        << c.search << " / com" << c.port;
}

TEST_F(OverviewTest, RowsShowWhatTheFeedGave) {
  feed_meters();
  ASSERT_EQ(page->model()->rowCount(), 5);
  EXPECT_EQ(cell(3, OverviewModel::col_port), "com3");
  EXPECT_EQ(cell(3, OverviewModel::col_name), QString::fromUtf8("锅炉房"));
  EXPECT_EQ(cell(20, OverviewModel::col_name), "");
  // The flow cell joins the value to its unit. The unit comes from the fixture's view(), because
  // meter_view never sets one.
  EXPECT_EQ(cell(3, OverviewModel::col_flow), "12.50 M3/h");
  EXPECT_EQ(cell(7, OverviewModel::col_total), "00098000");
  EXPECT_EQ(cell(7, OverviewModel::col_state), QString::fromUtf8("网络差"));
  EXPECT_EQ(cell(20, OverviewModel::col_state), QString::fromUtf8("脱机")) << "a silent meter reads offline";
  // The age column shows a dash until a reply time is known. feed_meters sets no last_reply.
  EXPECT_EQ(cell(3, OverviewModel::col_age), QString::fromUtf8("—")) << "no reading came yet";
  // The row's colour follows its state; the offline and the poor line differ from ok.
  auto bg = [&](int port) {
    // Reads the background of the name column only. The state-change case further down shows that
    // a state change repaints the whole row, so any column of the row would do.
    return page->model()->index(page->model()->row_of(port), OverviewModel::col_name).data(Qt::BackgroundRole);
  };
  EXPECT_NE(bg(3), bg(7));
  EXPECT_NE(bg(3), bg(20));
  // Rows 3 and 12 are both ok and must share a colour. This checks that colour follows the state
  // alone, not the port.
  EXPECT_EQ(bg(3), bg(12));
}

TEST_F(OverviewTest, SortsByEveryColumnAsItsValues) {
  feed_meters();
  struct Case {
    int column;
    Qt::SortOrder order;
    std::vector<int> ports;
  };
  // Flow ascending, taken as numbers: 0.00(20), 3.25(7), 7.75(31), 12.50(3), 150.00(12). Total
  // descending: 98000(7), 45000(31), 1200(3), 50(12), 0(20). Compared as text, 150.00 would sort
  // before 12.50 and these lists would come out differently.
  const Case cases[] = {
      {OverviewModel::col_port, Qt::AscendingOrder, {3, 7, 12, 20, 31}},
      {OverviewModel::col_port, Qt::DescendingOrder, {31, 20, 12, 7, 3}},
      // Numbers as numbers: "150.00" after "12.50", not before it.
      {OverviewModel::col_flow, Qt::AscendingOrder, {20, 7, 31, 3, 12}},
      {OverviewModel::col_total, Qt::DescendingOrder, {7, 31, 3, 12, 20}},
  };
  for (const Case& c : cases) {
    // Sorts through the view, the way a header click does, so the proxy does the ordering and the
    // source rows stay where they are.
    page->table()->sortByColumn(c.column, c.order);
    EXPECT_EQ(shown_ports(), c.ports) << "column " << c.column << " order " << c.order;
  }
}

TEST_F(OverviewTest, SortedRowsMoveWhenTheirValuesChange) {
  feed_meters();
  page->table()->sortByColumn(OverviewModel::col_flow, Qt::DescendingOrder);
  ASSERT_EQ(shown_ports().front(), 12);
  tgf::FeedBatch b;
  // A copy of com3's meter, so only the flow differs from what is already shown. It is the
  // smallest change that should move a sorted row.
  Meter m = kMeters[0];
  m.flow = "999.00";
  b.ports.push_back(meter_view(m));
  win->apply_feed(b);
  // com3 was third by flow at 12.50. At 999.00 it must come to the top without a new sortByColumn,
  // so the proxy has to re-sort when the data changes.
  EXPECT_EQ(shown_ports().front(), 3);
}

TEST_F(OverviewTest, FiltersByStateAndSearchesByName) {
  feed_meters();
  struct Case {
    const char* state;   // the combo's text
    const char* search;  // the search box
    std::set<int> ports;
  };
  // State and search must both match. With "ok" and "锅炉" only com3 remains, because com31's state
  // is 答复错误. No meter has 定义有误, so that filter yields an empty table.
  const Case cases[] = {
      {"全部", "", {3, 7, 12, 20, 31}},
      {"ok", "", {3, 12}},
      {"脱机", "", {20}},
      {"网络差", "", {7}},
      {"定义有误", "", {}},
      {"全部", "锅炉", {3, 31}},
      {"全部", "车间", {7, 12}},
      {"ok", "锅炉", {3}},
      {"全部", "COM20", {20}},   // the port by its name, any case
      {"全部", "com3", {3, 31}},  // the start of a port's name: com3 and com31
      {"全部", "com", {3, 7, 12, 20, 31}},
      {"全部", "c", {}},  // a single letter finds names, not every port
      {"全部", "  二车间 ", {12}},  // blanks around the text do not count
      {"全部", "水泵", {}},
  };
  for (const Case& c : cases) {
    // Looks the state up by its text, not its position. A renamed or missing entry fails here
    // instead of silently picking the wrong filter.
    const int i = page->state_box()->findText(QString::fromUtf8(c.state));
    ASSERT_GE(i, 0) << c.state;
    page->state_box()->setCurrentIndex(i);
    page->search_box()->setText(QString::fromUtf8(c.search));
    const std::vector<int> got = shown_ports();
    EXPECT_EQ(std::set<int>(got.begin(), got.end()), c.ports) << c.state << " / " << c.search;
    const QLabel* count = page->findChild<QLabel*>("lb_overview_count");
    ASSERT_TRUE(count);
    // The count label must begin "显示 shown / total". The total stays 5 whatever the filter,
    // because it counts the source rows.
    EXPECT_TRUE(count->text().startsWith(QString::fromUtf8("显示 %1 / 5").arg(c.ports.size()))) << count->text().toStdString();
  }
}

TEST_F(OverviewTest, AlarmsShowOnTheirRowAndFilter) {
  feed_meters();
  tgf::FeedBatch b;
  tgf::AlarmFeed a;
  tgf::alarm::AlarmRow high;
  high.port = 7;
  high.kind = tgf::alarm::Kind::high;
  // A copy of the high-flow alarm on the same port with another kind, so port 7 carries two active
  // alarms at once.
  tgf::alarm::AlarmRow stall = high;
  stall.kind = tgf::alarm::Kind::stall;
  tgf::alarm::AlarmRow cleared = high;
  cleared.port = 12;
  // The cleared alarm is on port 12, so its row must show an empty alarm cell and not pass the 有报警
  // filter.
  cleared.active = false;  // cleared, waiting for its acknowledgement: not active
  a.rows = {high, stall, cleared};
  b.alarms = a;
  win->apply_feed(b);
  // Active alarms of one port are joined with 、 in the order the feed lists them.
  EXPECT_EQ(cell(7, OverviewModel::col_alarm), QString::fromUtf8("流量高、累计停走"));
  EXPECT_EQ(cell(12, OverviewModel::col_alarm), "");
  page->state_box()->setCurrentIndex(page->state_box()->findText(QString::fromUtf8("有报警")));
  EXPECT_EQ(shown_ports(), std::vector<int>{7});
  // The alarm clears: the row leaves the filtered list.
  tgf::FeedBatch none;
  // A batch whose alarm list is present but empty replaces the earlier list, so port 7 has no
  // active alarm left.
  none.alarms = tgf::AlarmFeed{};
  win->apply_feed(none);
  EXPECT_TRUE(shown_ports().empty());
}

TEST_F(OverviewTest, OnlyChangedRowsAndCellsAreRepainted) {
  feed_meters();
  // The spy listens on the source model, so each dataChanged maps to a row through port_at
  // whatever the proxy does.
  QSignalSpy spy(page->model(), &QAbstractItemModel::dataChanged);
  auto rows_told = [&] {
    std::set<int> ports;
    for (const QList<QVariant>& args : spy) {
      const QModelIndex from = args[0].value<QModelIndex>();
      const QModelIndex to = args[1].value<QModelIndex>();
      // Each signal has to cover a single row. A range across several rows would repaint rows that
      // did not change.
      EXPECT_EQ(from.row(), to.row()) << "one signal, one row";
      ports.insert(page->model()->port_at(from.row()));
    }
    return ports;
  };
  // Every meter answers again; only com12's flow moved.
  tgf::FeedBatch b;
  // Every meter reports again with the same values except com12's flow. Only that one cell may be
  // signalled, which proves that unchanged values are compared and dropped.
  for (const Meter& m : kMeters) {
    Meter same = m;
    if (m.port == 12) same.flow = "151.00";
    b.ports.push_back(meter_view(same));
  }
  win->apply_feed(b);
  ASSERT_EQ(rows_told(), std::set<int>{12});
  const QList<QVariant> args = spy.front();
  EXPECT_EQ(args[0].value<QModelIndex>().column(), OverviewModel::col_flow);
  EXPECT_EQ(args[1].value<QModelIndex>().column(), OverviewModel::col_flow);

  // A state change repaints the whole row: the colour is the row's.
  spy.clear();
  tgf::FeedBatch c;
  // Only the state of com3 changes. Because the background follows the state, the whole row from
  // column 0 to the last column has to be signalled.
  Meter poor = kMeters[0];
  poor.state = "网络差";
  c.ports.push_back(meter_view(poor));
  win->apply_feed(c);
  ASSERT_EQ(rows_told(), std::set<int>{3});
  EXPECT_EQ(spy.front()[0].value<QModelIndex>().column(), 0);
  EXPECT_EQ(spy.front()[1].value<QModelIndex>().column(), OverviewModel::column_count - 1);

  // An alarm list that changed for one port tells that port's alarm cell only.
  spy.clear();
  tgf::FeedBatch d;
  tgf::AlarmFeed a;
  // A default alarm row on port 31. Only the alarm cell changes, so the signal starts and ends at
  // col_alarm.
  tgf::alarm::AlarmRow r;
  r.port = 31;
  a.rows = {r};
  d.alarms = a;
  win->apply_feed(d);
  ASSERT_EQ(rows_told(), std::set<int>{31});
  EXPECT_EQ(spy.front()[0].value<QModelIndex>().column(), OverviewModel::col_alarm);
}

TEST_F(OverviewTest, SecondsSinceTheLastReading) {
  feed_meters();
  const Clock::time_point now = Clock::now();
  tgf::PortView v = meter_view(kMeters[0]);
  // The reply is 5.4 s old. The age is shown in whole seconds, cut down, so it reads 5, not 5.4 or
  // 6.
  v.last_reply = now - std::chrono::milliseconds(5400);
  // Goes straight to the model with an explicit now, bypassing apply_feed, so the age does not
  // depend on when the test runs.
  page->model()->set_view(v, now);
  EXPECT_EQ(cell(3, OverviewModel::col_age), "5");
  QSignalSpy spy(page->model(), &QAbstractItemModel::dataChanged);
  // At now + 0.5 s the age is 5.9 s, still 5, so tick must emit nothing. At now + 3 s it is 8.4 s,
  // which reads 8.
  page->model()->tick(now + std::chrono::milliseconds(500));
  EXPECT_EQ(spy.count(), 0) << "within the same second nothing changes";
  page->model()->tick(now + std::chrono::seconds(3));
  EXPECT_EQ(cell(3, OverviewModel::col_age), "8");
  // One signal only, because com3 is the sole row with a reply time. The other four rows keep
  // their dash and are not re-signalled on each tick.
  EXPECT_EQ(spy.count(), 1) << "the meters that never answered keep their dash";
  // Never answered sorts as the oldest.
  page->table()->sortByColumn(OverviewModel::col_age, Qt::AscendingOrder);
  // Ascending by age puts com3 (8 s) first. Rows with no reply count as older than any age, so
  // they sort after it.
  EXPECT_EQ(shown_ports().front(), 3);
}

TEST_F(OverviewTest, DoubleClickShowsTheMetersPanelPage) {
  // With four panels to a page, port n sits on page (n-1)/4: ports 1 and 4 on page 0, 5 and 8 on
  // page 1, and 9 on page 2.
  for (int n = 1; n <= 9; ++n) open_port(n);  // panels on three pages, four to a page
  win->show();
  win->page_led->setCurrentWidget(page);
  QApplication::processEvents();
  struct Case {
    int port;
    int panel_page;
  };
  const Case cases[] = {{1, 0}, {4, 0}, {5, 1}, {8, 1}, {9, 2}, {2, 0}};
  QTableView* tv = page->table();
  for (const Case& c : cases) {
    win->page_led->setCurrentWidget(page);
    // Moving to another page first means the later check only passes if the double-click itself
    // switched page_ports.
    win->page_ports->setCurrentIndex(c.panel_page == 0 ? 2 : 0);  // somewhere else first
    QApplication::processEvents();
    const QModelIndex source = page->model()->index(page->model()->row_of(c.port), OverviewModel::col_name);
    // The source index goes through the filter proxy because the view only knows proxy indexes. An
    // invalid result means the row is filtered out.
    const QModelIndex shown = page->filter()->mapFromSource(source);
    ASSERT_TRUE(shown.isValid()) << c.port;
    // Scrolling brings the cell into the viewport, so the click position below lands on this row
    // and not on whatever is painted there.
    tv->scrollTo(shown);
    const QPoint at = tv->visualRect(shown).center();
    ASSERT_TRUE(tv->viewport()->rect().contains(at)) << c.port;
    // As a hand does it: a press and release, then the second press.
    QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tv->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(win->page_led->currentWidget(), win->tab1) << c.port;
    EXPECT_EQ(win->page_ports->currentIndex(), c.panel_page) << c.port;
  }
}

TEST_F(OverviewTest, AMeterWithoutAPanelOpensItsHistory) {
  open_port(1);
  // The station tells of a port the window placed no panel for.
  tgf::FeedBatch b;
  // Port 40 was never opened here, so it has no panel, but the feed still gives it an overview
  // row.
  tgf::PortView v = view(40);
  b.ports.push_back(v);
  win->apply_feed(b);
  ASSERT_GE(page->model()->row_of(40), 0);
  win->page_led->setCurrentWidget(page);
  // show_meter for a port without a panel must switch to the history page, found by its object
  // name, instead of the panel tab.
  win->show_meter(40);
  QWidget* history = win->page_led->findChild<QWidget*>("page_history");
  ASSERT_TRUE(history);
  EXPECT_EQ(win->page_led->currentWidget(), history);
}

}  // namespace

namespace {

// Builds another station's view from scratch, without the fixture's devices. The title has the
// form "comN-(远程N)", so meter_name gives 远程N for that row.
tgf::PortView remote_view(const char* station, int port, const char* flow) {
  tgf::PortView v;
  v.station = station;
  v.port = port;
  v.title = "com" + std::to_string(port) + "-(远程" + std::to_string(port) + ")";
  v.flow = flow;
  v.unit = "M3/h";
  v.total = "00000100";
  v.state = "ok";
  return v;
}

TEST_F(OverviewTest, OtherStationsMetersHaveRowsOfTheirOwnAndGreyWhenTheirStationGoes) {
  feed_meters();
  QTableView* tv = page->table();
  // As long as every row belongs to this PC, the station column stays hidden. It appears once a
  // remote row arrives.
  EXPECT_TRUE(tv->isColumnHidden(OverviewModel::col_station)) << "one PC's meters need no station column";

  tgf::FeedBatch b;
  // Two stations both report a com3. Each must get its own row, and neither may overwrite the
  // local com3.
  b.remote.push_back(remote_view("plant/pc2", 3, "40.00"));
  b.remote.push_back(remote_view("plant/pc3", 3, "41.00"));
  tgf::PortView alarmed = remote_view("plant/pc3", 9, "99.00");
  alarmed.alarms = "流量高";
  b.remote.push_back(alarmed);
  win->apply_feed(b);

  OverviewModel* m = page->model();
  EXPECT_FALSE(tv->isColumnHidden(OverviewModel::col_station));
  {
    // Grouped: this PC's meters first, then each station's, each by port.
    std::vector<std::pair<QString, int>> order;
    QAbstractItemModel* pm = tv->model();
    // The station role is empty for this PC's rows and holds the station name for remote rows. The
    // order is this PC first, then station by station, each sorted by port.
    for (int r = 0; r < pm->rowCount(); ++r)
      order.push_back({pm->index(r, 0).data(OverviewModel::kStationRole).toString(),
                       pm->index(r, 0).data(OverviewModel::kPortRole).toInt()});
    const std::vector<std::pair<QString, int>> want = {
        {"", 3}, {"", 7}, {"", 12}, {"", 20}, {"", 31}, {"plant/pc2", 3}, {"plant/pc3", 3}, {"plant/pc3", 9}};
    EXPECT_EQ(order, want);
  }
  // row_of with a station looks up a remote row. row_of with a port alone looks up the local one.
  const int local = m->row_of(3), pc2 = m->row_of("plant/pc2", 3), pc3 = m->row_of("plant/pc3", 3);
  ASSERT_GE(pc2, 0);
  ASSERT_GE(pc3, 0);
  EXPECT_EQ(std::set<int>({local, pc2, pc3}).size(), 3u) << "com3 of three PCs: three rows";
  auto at = [&](int row, int column) { return m->index(row, column).data().toString(); };
  // The station column shows 本机 for local rows, although their kStationRole is empty.
  EXPECT_EQ(at(local, OverviewModel::col_station), QString::fromUtf8("本机"));
  EXPECT_EQ(at(local, OverviewModel::col_flow), "12.50 M3/h") << "the local com3 keeps its own values";
  EXPECT_EQ(at(pc2, OverviewModel::col_station), "plant/pc2");
  EXPECT_EQ(at(pc2, OverviewModel::col_flow), "40.00 M3/h");
  EXPECT_EQ(at(pc3, OverviewModel::col_flow), "41.00 M3/h");
  EXPECT_EQ(at(pc2, OverviewModel::col_name), QString::fromUtf8("远程3"));
  const int pc3_9 = m->row_of("plant/pc3", 9);
  EXPECT_EQ(at(pc3_9, OverviewModel::col_alarm), QString::fromUtf8("流量高"));

  // This PC's alarm list says nothing of other stations' meters.
  win->apply_feed(tgf::FeedBatch{.alarms = tgf::AlarmFeed{}});
  EXPECT_EQ(at(pc3_9, OverviewModel::col_alarm), QString::fromUtf8("流量高"));

  // plant/pc2 goes: its meters grey, with the time it went; the values stay as they were last.
  tgf::PortView gone = remote_view("plant/pc2", 3, "40.00");
  // The station-offline flag and the time it went, with the same values as before. The state cell
  // joins 站点离线 and that time, while flow keeps its last value.
  gone.station_offline = true;
  gone.station_since = "2026-12-13 10:04:05";
  win->apply_feed(tgf::FeedBatch{.remote = {gone}});
  EXPECT_EQ(at(pc2, OverviewModel::col_state), QString::fromUtf8("站点离线 2026-12-13 10:04:05"));
  EXPECT_EQ(at(pc2, OverviewModel::col_flow), "40.00 M3/h");
  // The grey is the colour state_color gives for the bare word 站点离线, without the time after it.
  EXPECT_EQ(m->index(pc2, OverviewModel::col_name).data(Qt::BackgroundRole).value<QBrush>().color(),
            tgf::overview::state_color(QString::fromUtf8("站点离线")));
  EXPECT_EQ(at(pc3, OverviewModel::col_state), "ok") << "the other station is still there";

  struct Filter {
    const char* state;
    const char* search;
    std::set<std::pair<QString, int>> want;
  };
  // An empty QString stands for this PC in the station/port pairs, because local rows carry an
  // empty station role.
  const QString here;
  // A search matches station names too: "pc3" finds both of pc3's meters. "com3" finds the local
  // com3 and com31 and each station's com3, but not pc3's com9.
  const Filter filters[] = {
      {"站点离线", "", {{"plant/pc2", 3}}},
      {"", "pc3", {{"plant/pc3", 3}, {"plant/pc3", 9}}},
      {"", "com3", {{here, 3}, {here, 31}, {"plant/pc2", 3}, {"plant/pc3", 3}}},
      {"有报警", "", {{"plant/pc3", 9}}},
  };
  for (const Filter& f : filters) {
    QComboBox* box = page->state_box();
    // An empty state text picks entry 0 of the combo, the unfiltered choice.
    box->setCurrentIndex(*f.state ? box->findText(QString::fromUtf8(f.state)) : 0);
    page->search_box()->setText(QString::fromUtf8(f.search));
    std::set<std::pair<QString, int>> shown;
    QAbstractItemModel* pm = tv->model();
    for (int r = 0; r < pm->rowCount(); ++r)
      shown.insert({pm->index(r, 0).data(OverviewModel::kStationRole).toString(),
                    pm->index(r, 0).data(OverviewModel::kPortRole).toInt()});
    EXPECT_EQ(shown, f.want) << f.state << " / " << f.search;
  }

  // Back online: its rows take their colour again.
  gone.station_offline = false;
  gone.station_since.clear();
  // The same view with the flag cleared brings back the state the feed reports. It is not stuck on
  // offline.
  win->apply_feed(tgf::FeedBatch{.remote = {gone}});
  EXPECT_EQ(at(pc2, OverviewModel::col_state), "ok");
}

TEST_F(OverviewTest, AnotherStationsMeterOpensItsHistory) {
  open_port(1);
  // The remote meter is on port 1, the same number as the local com1 that has a panel, so the test
  // can tell a lookup by port alone from one by station and port.
  win->apply_feed(tgf::FeedBatch{.remote = {remote_view("plant/pc2", 1, "5.00")}});
  win->show();
  win->page_led->setCurrentWidget(page);
  QApplication::processEvents();
  QTableView* tv = page->table();
  const QModelIndex shown =
      page->filter()->mapFromSource(page->model()->index(page->model()->row_of("plant/pc2", 1), OverviewModel::col_name));
  ASSERT_TRUE(shown.isValid());
  const QPoint at = tv->visualRect(shown).center();
  QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(tv->viewport(), Qt::LeftButton, {}, at);
  QWidget* history = win->page_led->findChild<QWidget*>("page_history");
  ASSERT_TRUE(history);
  // A remote row has no panel of its own on this PC, so a double-click has to open the history
  // page and not the local com1's panel.
  EXPECT_EQ(win->page_led->currentWidget(), history) << "not the panel of this PC's com1";
}

}  // namespace
