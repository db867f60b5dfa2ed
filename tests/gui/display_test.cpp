// The panel grid: placement, pages, clones of the template, show_device; the
// port list rows with their loss rate and state; the general number format.
#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QScreen>
#include <QTabWidget>

#include "general_format.h"
#include "gbk.h"
#include "panel_index.h"
#include "window_fixture.h"

namespace {

struct GeneralCase {
  double value;
  int digits;
  const char* text;
};

TEST(FormatGeneral, RoundsToSignificantDigitsAndPicksNotation) {
  const GeneralCase cases[] = {
      {12.5, 3, "12.5"},        {33.3333, 3, "33.3"},       {100, 3, "100"},
      {99.96, 3, "100"},        {0.25, 3, "0.25"},          {0.000004, 3, "4E-6"},
      {1234, 3, "1.23E3"},      {999.6, 3, "1E3"},          {999.4, 3, "999"},
      {0.00001, 3, "0.00001"},  {0.0000099996, 3, "0.00001"}, {0.000123456, 3, "0.000123"},
      {0, 3, "0"},              {30, 3, "30"},              {-12.5, 3, "-12.5"},
      {1e20, 3, "1E20"},        {5e-7, 3, "5E-7"},          {0.1, 3, "0.1"},
      {static_cast<double>(99.9f), 3, "99.9"},              {2.6, 1, "3"},
      {123456, 6, "123456"},    {1234567, 6, "1.23457E6"},
  };
  for (const GeneralCase& c : cases)
    EXPECT_EQ(tgf::format_general(c.value, c.digits), c.text) << "value " << c.value;
}

TEST(FormatGeneral, UsesTheGivenDecimalSeparator) {
  EXPECT_EQ(tgf::format_general(12.5, 3, ','), "12,5");
  EXPECT_EQ(tgf::format_general(0.000004, 3, ','), "4E-6");
  EXPECT_EQ(tgf::format_general(1234, 3, ','), "1,23E3");
}

// --- panel placement ---------------------------------------------------------

class PanelGrid : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(PanelGrid, FourPanelsToAPageInOrder) {
  const int count = GetParam();
  for (int n = 0; n < count; ++n) open_port(n);

  QTabWidget* pages = win->page_ports;
  const int page_count = (count + 3) / 4;
  ASSERT_EQ(pages->count(), page_count);
  EXPECT_EQ(pages->currentIndex(), 0) << "adding pages must not switch the page shown";
  for (int p = 0; p < page_count; ++p)
    EXPECT_EQ(pages->tabText(p), QString::fromUtf8("面板%1~%2").arg(4 * p + 1).arg(4 * p + 4));

  for (int n = 0; n < count; ++n) {
    QFrame* panel = win->display->panels[n];
    ASSERT_NE(panel, nullptr) << n;
    const int page = n / 4;
    QWidget* container = panel->parentWidget();
    if (page == 0)
      EXPECT_EQ(container, win->Panel2) << n;
    else
      EXPECT_EQ(container->parentWidget(), pages->widget(page)) << n;
    EXPECT_EQ(panel->geometry(), QRect((n % 4) * 181, 2, 180, 80)) << n;
    EXPECT_EQ(tag(panel), n);
  }
  for (int n = count; n < 256; ++n) EXPECT_EQ(win->display->panels[n], nullptr) << n;
}

INSTANTIATE_TEST_SUITE_P(Counts, PanelGrid, ::testing::Values(1, 4, 5, 9, 255));

TEST_F(WindowTest, PanelsTakeGridPositionsNotPortNumbers) {
  for (int n : {2, 5, 7}) open_port(n);
  EXPECT_EQ(win->page_ports->count(), 1);
  int left = 0;
  for (int n : {2, 5, 7}) {
    ASSERT_NE(win->display->panels[n], nullptr);
    EXPECT_EQ(win->display->panels[n]->parentWidget(), win->Panel2);
    EXPECT_EQ(win->display->panels[n]->x(), left);
    left += 181;
  }
  EXPECT_EQ(win->display->panels[0], nullptr);
}

TEST_F(WindowTest, NoOpenedPortLeavesTheFirstPageEmpty) {
  EXPECT_EQ(win->page_ports->count(), 1);
  EXPECT_EQ(win->page_ports->tabText(0), QString::fromUtf8("面板1~4"));
  for (QFrame* p : win->display->panels) EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(win->Panel1->isVisibleTo(win.get()));
}

// --- what a clone copies ----------------------------------------------------

TEST_F(WindowTest, CloneIsABorderlessBlackBoxWithOpaqueLabels) {
  ++win->open_count;
  win->display->add_panel(4, win->Panel2, win->open_count, win->page_ports);
  QFrame* panel = win->display->panels[4];
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->frameShape(), QFrame::NoFrame);
  EXPECT_NE(win->Panel1->frameShape(), QFrame::NoFrame);
  EXPECT_TRUE(panel->autoFillBackground());
  EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(Qt::black));

  const char* captions[4] = {"", "0.0000", "T/h", "0.00000000000"};
  const QColor background[4] = {QColor(0xa0, 0xa0, 0xa4), Qt::black, Qt::black, Qt::black};
  const QColor ink[4] = {Qt::black, Qt::red, QColor(0, 255, 0), QColor(0, 255, 0)};
  for (int k = 0; k < 4; ++k) {
    QLabel* l = label(4, k);
    ASSERT_NE(l, nullptr);
    SCOPED_TRACE(k);
    EXPECT_EQ(l->parentWidget(), panel);
    EXPECT_EQ(tag(l), k + 1);
    EXPECT_EQ(l->text(), captions[k]);
    EXPECT_TRUE(l->autoFillBackground());
    EXPECT_EQ(l->palette().color(QPalette::Window), background[k]);
    EXPECT_EQ(l->palette().color(QPalette::WindowText), ink[k]);
    EXPECT_EQ(l->font(), win->display->template_labels[k]->font());
  }
  EXPECT_EQ(label(4, 1)->font().family(), "DigifaceWide");
  EXPECT_TRUE(label(4, 1)->font().bold());
  EXPECT_EQ(label(4, 3)->font().family(), "DigifaceWide");
  EXPECT_EQ(label(4, 0)->geometry(), QRect(0, 0, 180, 16)) << "the title spans its panel";
  EXPECT_EQ(label(4, 1)->pos(), QPoint(25, 21));
  EXPECT_EQ(label(4, 3)->pos(), QPoint(3, 42));

  // A clone answers a right-click as the template does.
  ASSERT_EQ(panel->contextMenuPolicy(), Qt::CustomContextMenu);
  emit panel->customContextMenuRequested(QPoint(10, 10));
  EXPECT_EQ(win->sel_panel, panel);
  win->menu_pop->hide();
}

// --- show_device ---------------------------------------------------------------

const std::vector<uint8_t> sample_reply = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};

TEST_F(WindowTest, ShowDeviceWritesTitleValueUnitAndTotal) {
  open_port(5);
  EXPECT_EQ(label(5, 0)->text(), "com5");

  dev(5).set_full_scale(50);
  give_reply(dev(5), sample_reply);
  win->display->show_device(view(5));
  EXPECT_EQ(label(5, 0)->text(), "com5");
  EXPECT_EQ(label(5, 1)->text(), "1.234");
  EXPECT_EQ(label(5, 2)->text(), "M3/h");
  EXPECT_EQ(label(5, 3)->text(), "123.45678");

  dev(5).name = tgf::utf8_to_gbk("一号表");
  dev(5).unit = "T";
  win->display->show_device(view(5));
  EXPECT_EQ(label(5, 0)->text(), QString::fromUtf8("com5-(一号表)"));
  EXPECT_EQ(label(5, 2)->text(), "T/h");
  // Auto-sized labels fit their text.
  EXPECT_GE(label(5, 3)->width(), label(5, 3)->sizeHint().width());
}

TEST_F(WindowTest, ShowDeviceUpdatesEveryPanelOfThePortAndNoOther) {
  for (int n : {3, 5, 7}) open_port(n);
  set_tag(win->display->panels[7], 5);
  dev(5).name = "X";
  give_reply(dev(5), sample_reply);
  win->display->show_device(view(5));
  for (int p : {5, 7}) {
    EXPECT_EQ(label(p, 0)->text(), "com5-(X)") << p;
    EXPECT_EQ(label(p, 3)->text(), QString::fromStdString(dev(5).total_text)) << p;
  }
  EXPECT_EQ(label(3, 0)->text(), "com3");
  EXPECT_EQ(label(3, 3)->text(), QString::fromStdString(dev(3).total_text));
  EXPECT_NE(dev(3).total_text, dev(5).total_text);

  // A port no panel shows changes nothing.
  dev(9).name = "Y";
  win->display->show_device(view(9));
  for (int p : {3, 5, 7}) EXPECT_FALSE(label(p, 0)->text().contains("Y"));
}

// Every way a panel's Tag changes reaches show_device: rebinding away, back,
// to a port shown elsewhere, to no port at all.
TEST_F(WindowTest, ShowDeviceFollowsEveryRebindingOfAPanel) {
  for (int n : {3, 5, 7}) open_port(n);
  auto title = [&](int panel) { return label(panel, 0)->text(); };
  int round = 0;  // each showing carries a new name, so a stale title shows
  auto names = [&](std::initializer_list<int> ports) {
    for (int p : ports) {
      dev(p).name = "r" + std::to_string(p) + "-" + std::to_string(++round);
      win->display->show_device(view(p));
    }
  };

  set_tag(win->display->panels[5], 3);  // panel 5 leaves com5 for com3
  names({3, 5});
  EXPECT_EQ(title(3), QString("com3-(r3-1)"));
  EXPECT_EQ(title(5), QString("com3-(r3-1)"));
  EXPECT_EQ(title(7), "com7");
  EXPECT_EQ(std::vector<uint8_t>(win->display->panels_of(3).begin(), win->display->panels_of(3).end()),
            (std::vector<uint8_t>{3, 5}));
  EXPECT_TRUE(win->display->panels_of(5).empty());

  set_tag(win->display->panels[3], 7);  // panel 3 to com7, panel 5 back home:
  set_tag(win->display->panels[5], 5);  // no panel shows com3 any more
  names({3, 5, 7});
  EXPECT_EQ(title(3), QString("com7-(r7-5)"));
  EXPECT_EQ(title(5), QString("com5-(r5-4)"));
  EXPECT_EQ(title(7), QString("com7-(r7-5)"));
  EXPECT_TRUE(win->display->panels_of(3).empty());

  // A Tag naming no port leaves the panel out of every refresh.
  set_tag(win->display->panels[7], 300);
  names({7});
  EXPECT_EQ(title(7), QString("com7-(r7-5)"));
  EXPECT_EQ(title(3), QString("com7-(r7-6)"));
  EXPECT_TRUE(win->display->panels_of(300).empty());
  EXPECT_TRUE(win->display->panels_of(-1).empty());
}

TEST_F(WindowTest, APanelDestroyedIsNoLongerRefreshed) {
  for (int n : {3, 5}) open_port(n);
  set_tag(win->display->panels[5], 3);
  delete win->display->panels[5];  // its labels go with it
  dev(3).name = "X";
  win->display->show_device(view(3));  // must not touch the labels that went
  EXPECT_EQ(label(3, 0)->text(), "com3-(X)");
  EXPECT_EQ(std::vector<uint8_t>(win->display->panels_of(3).begin(), win->display->panels_of(3).end()),
            (std::vector<uint8_t>{3}));
  win->display->panels[5] = nullptr;
}

struct IndexStep {
  int index;
  int port;
  std::vector<uint8_t> panels_of_port;   // afterwards
  std::vector<uint8_t> panels_of_four;   // afterwards, of port 4
};

TEST(PanelIndex, KeepsEachPortsPanelsInIndexOrder) {
  const IndexStep steps[] = {
      {9, 4, {9}, {9}},
      {2, 4, {2, 9}, {2, 9}},
      {200, 4, {2, 9, 200}, {2, 9, 200}},
      {9, 4, {2, 9, 200}, {2, 9, 200}},     // again: no duplicate
      {9, 7, {9}, {2, 200}},                // moves from 4 to 7
      {2, PanelIndex::no_port, {}, {200}},  // shows nothing
      {200, 256, {}, {}},                   // out of range: nothing
      {256, 4, {}, {}},                     // no such panel: ignored
      {-1, 4, {}, {}},
      {0, 4, {0}, {0}},
  };
  PanelIndex index;
  for (const IndexStep& s : steps) {
    SCOPED_TRACE(testing::Message() << "panel " << s.index << " to port " << s.port);
    index.assign(s.index, s.port);
    const auto of_port = index.panels_of(s.port);
    EXPECT_EQ(std::vector<uint8_t>(of_port.begin(), of_port.end()), s.panels_of_port);
    const auto of_four = index.panels_of(4);
    EXPECT_EQ(std::vector<uint8_t>(of_four.begin(), of_four.end()), s.panels_of_four);
  }
  EXPECT_EQ(index.port_of(9), 7);
  EXPECT_EQ(index.port_of(200), PanelIndex::no_port);
  index.remove(9);
  EXPECT_TRUE(index.panels_of(7).empty());
}

TEST_F(WindowTest, ATextTooWideForItsPanelIsDrawnSmallerNotCut) {
  open_port(2);
  QLabel* total = label(2, 3);
  const double design = total->font().pointSizeF();
  set_label_text(total, QString(20, '9'));
  EXPECT_LT(total->font().pointSizeF(), design);
  EXPECT_LE(total->x() + total->width(), win->display->panels[2]->width());
  EXPECT_EQ(total->text(), QString(20, '9'));

  set_label_text(total, "123.45678");
  EXPECT_EQ(total->font().pointSizeF(), design);
}

// A label on a page not shown takes its text at once and is measured when its
// page comes into view; a label in view is measured at once.
TEST_F(WindowTest, ALabelOutOfSightIsFittedWhenItsPageIsShown) {
  for (int n = 0; n < 5; ++n) open_port(n);  // panel 4 sits on the second page
  win->show();
  QCoreApplication::processEvents();
  ASSERT_EQ(win->page_ports->currentIndex(), 0);
  QLabel* hidden = label(4, 3);
  QLabel* shown = label(0, 3);
  const double design = hidden->font().pointSizeF();

  const QString wide(20, '9');
  set_label_text(hidden, wide);
  set_label_text(shown, wide);
  EXPECT_EQ(hidden->text(), wide);
  EXPECT_LT(shown->font().pointSizeF(), design);
  EXPECT_LE(shown->x() + shown->width(), win->display->panels[0]->width());

  win->page_ports->setCurrentIndex(1);
  EXPECT_LT(hidden->font().pointSizeF(), design);
  EXPECT_LE(hidden->x() + hidden->width(), win->display->panels[4]->width());
  EXPECT_GE(hidden->width(), hidden->sizeHint().width());

  // Back to a short text while out of sight: the design size returns on showing.
  win->page_ports->setCurrentIndex(0);
  set_label_text(hidden, "1.5");
  EXPECT_EQ(hidden->text(), "1.5");
  win->page_ports->setCurrentIndex(1);
  EXPECT_EQ(hidden->font().pointSizeF(), design);
  EXPECT_EQ(hidden->width(), hidden->sizeHint().width());
}

// --- the port list -------------------------------------------------------------

struct LossCase {
  int64_t sent;
  int64_t received;
  int reply_length;
  const char* loss;
  const char* state;
};

TEST_F(WindowTest, UpdateRowShowsCountersLossAndState) {
  const LossCase cases[] = {
      {100, 800, 8, "0", "ok"},
      {100, 560, 8, "30%", "ok"},          // exactly 30 is not above 30
      {100, 552, 8, "31%", "网络差"},
      {100, 0, 8, "100%", "脱机"},
      {125, 1, 8, "99.9%", "脱机"},        // 99.9 as a float is above 99.9
      {3, 16, 8, "33.3%", "网络差"},
      {0, 8, 8, "0", "ok"},                // nothing sent since a reset, a late reply
      {100, 900, 8, "0", "ok"},            // more than expected
      {1000, 7990, 8, "0.125%", "ok"},
      {300000000, 0, 8, "100%", "脱机"},   // sent x length beyond 32 bits
      {300000000, 1200000000, 8, "50%", "网络差"},
      {300000000, 2400000000LL, 8, "0", "ok"},
      {100, 0, 0, "0", "ok"},              // no reply length: every reply is bad anyway
      {100, 0, -3, "0", "ok"},
  };
  open_port(4);
  for (const LossCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sent << "/" << c.received << " at " << c.reply_length);
    dev(4).sent_bytes = c.sent;
    dev(4).received_bytes = c.received;
    dev(4).reply_length = c.reply_length;
    dev(4).bad_replies = 7;
    win->display->update_row(4, win->lv_ports, view(4));
    QTreeWidgetItem* r = row("com4");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text(1), QString::number(c.sent));
    EXPECT_EQ(r->text(2), QString::number(c.received));
    EXPECT_EQ(r->text(3), "7");
    EXPECT_EQ(r->text(4), c.loss);
    EXPECT_EQ(r->text(5), QString::fromUtf8(c.state));
  }
}

TEST_F(WindowTest, UpdateRowTouchesOnlyTheRowOfItsPort) {
  open_port(1);
  open_port(11);
  ASSERT_NE(row("com1"), nullptr);
  EXPECT_EQ(row("com1")->text(5), "ok");
  EXPECT_EQ(row("com11")->data(0, Qt::UserRole).toInt(), 11);

  dev(1).sent_bytes = 100;
  win->display->update_row(1, win->lv_ports, view(1));
  EXPECT_EQ(row("com1")->text(1), "100");
  EXPECT_EQ(row("com1")->text(5), QString::fromUtf8("脱机"));
  EXPECT_EQ(row("com11")->text(1), "0");
  EXPECT_EQ(row("com11")->text(5), "ok");

  // A port without a row is ignored.
  dev(2).sent_bytes = 50;
  win->display->update_row(2, win->lv_ports, view(2));
  EXPECT_EQ(win->lv_ports->topLevelItemCount(), 2);
  EXPECT_EQ(row("com1")->text(1), "100");
  EXPECT_EQ(row("com11")->text(1), "0");

  // Rows that moved since the last update are still found by their caption.
  auto* moved = win->lv_ports->takeTopLevelItem(1);  // com11 first, com1 second
  win->lv_ports->insertTopLevelItem(0, moved);
  dev(1).sent_bytes = 7;
  dev(11).sent_bytes = 9;
  win->display->update_row(1, win->lv_ports, view(1));
  win->display->update_row(11, win->lv_ports, view(11));
  EXPECT_EQ(win->lv_ports->topLevelItem(1)->text(1), "7");
  EXPECT_EQ(win->lv_ports->topLevelItem(0)->text(1), "9");
}

// A row written before keeps its texts while nothing changes; a state word
// written by someone else and a row made anew for the port (the list cleared
// and filled again) are rewritten even though the device's values did not change.
TEST_F(WindowTest, UpdateRowRewritesARowMadeAnew) {
  open_port(4);
  dev(4).sent_bytes = 10;
  dev(4).received_bytes = 40;
  dev(4).bad_replies = 2;
  win->display->update_row(4, win->lv_ports, view(4));
  win->display->update_row(4, win->lv_ports, view(4));
  const QStringList expected = {"com4", "10", "40", "2", "50%", QString::fromUtf8("网络差")};
  auto texts = [&] {
    QStringList t;
    for (int c = 0; c < 6; ++c) t << row("com4")->text(c);
    return t;
  };
  EXPECT_EQ(texts(), expected);

  // The window's own word in the state cell gives way to the state at the
  // next update, though no counter changed.
  row("com4")->setText(5, QString::fromUtf8("脱机"));
  win->display->update_row(4, win->lv_ports, view(4));
  EXPECT_EQ(texts(), expected);

  win->lv_ports->clear();
  win->add_port_row(2);
  win->add_port_row(4);
  ASSERT_EQ(row("com4")->text(1), "0");
  win->display->update_row(4, win->lv_ports, view(4));
  EXPECT_EQ(texts(), expected);
  EXPECT_EQ(row("com2")->text(1), "0");
}

// The screen shows a row's new values: at once for a row in view, and as soon
// as it is scrolled into view for a row that changed while out of sight.
TEST_F(WindowTest, UpdateRowReachesTheScreenInViewOrOnceScrolledIntoView) {
  for (int p = 0; p < 60; ++p) open_port(p);
  win->show();
  auto settle = [] {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 80) QCoreApplication::processEvents();
  };
  settle();
  QTreeWidget* list = win->lv_ports;
  QWidget* view = list->viewport();
  // What the screen shows of the list against the list drawn anew from its items.
  auto screen_matches_items = [&] {
    const QRect on_window(view->mapTo(win.get(), QPoint(0, 0)), view->size());
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(win->winId()).toImage().copy(on_window);
    const QImage drawn = view->grab().toImage();
    return shown.convertToFormat(QImage::Format_RGB32) == drawn.convertToFormat(QImage::Format_RGB32);
  };
  ASSERT_TRUE(screen_matches_items());
  QTreeWidgetItem* last = row("com59");
  ASSERT_FALSE(list->visualItemRect(last).intersects(view->rect())) << "the list must be shorter than 60 rows";
  ASSERT_TRUE(list->visualItemRect(row("com2")).intersects(view->rect()));

  dev(2).sent_bytes = 123;
  win->display->update_row(2, list, WindowTest::view(2));
  settle();
  EXPECT_EQ(row("com2")->text(1), "123");
  EXPECT_TRUE(screen_matches_items()) << "a row in view";

  dev(59).sent_bytes = 456;
  win->display->update_row(59, list, WindowTest::view(59));
  EXPECT_EQ(last->text(1), "456");
  list->scrollToItem(last);
  settle();
  ASSERT_TRUE(list->visualItemRect(last).intersects(view->rect()));
  EXPECT_TRUE(screen_matches_items()) << "a row scrolled into view";

  // Back in view and changed again: painted at once.
  dev(59).sent_bytes = 789;
  win->display->update_row(59, list, WindowTest::view(59));
  settle();
  EXPECT_TRUE(screen_matches_items()) << "a row in view after scrolling";
}

}  // namespace
