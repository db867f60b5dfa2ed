// Which port a panel shows: the panel menu, the list menu, selected_port, and
// the offline painting of a silent port's panels. Also the window's fixed parts
// that these rely on.
#include <QButtonGroup>
#include <QComboBox>
#include <QMenuBar>
#include <QRadioButton>
#include <QTimer>

#include "gbk.h"
#include "logview.h"
#include "station_runner.h"
#include <QTimer>
#include "window_fixture.h"

namespace {

// paint_offline writes 脱机 and the last reply time into the title, zeroes the value and the total,
// and leaves the unit label alone. The next show_device of the port writes everything back.
TEST_F(WindowTest, PaintOfflineMarksTitleValueAndTotalButKeepsTheUnit) {
  open_port(3);
  dev(3).name = "X";
  dev(3).unit = "T";
  dev(3).reply_time = "14:03:27";
  win->display->show_device(view(3));
  // The unit label is the device's unit with "/h" added, so unit T reads "T/h".
  ASSERT_EQ(label(3, 2)->text(), "T/h");

  win->paint_offline(win->display->panels[3], view(3));
  // The title becomes com3-(脱机,last reply time), which replaces the name X for as long as the port
  // is shown offline.
  EXPECT_EQ(label(3, 0)->text(), QString::fromUtf8("com3-(脱机,14:03:27)"));
  EXPECT_EQ(label(3, 1)->text(), "0");
  EXPECT_EQ(label(3, 2)->text(), "T/h");
  EXPECT_EQ(label(3, 3)->text(), "0.00");

  // The next showing of the device overwrites the marks.
  win->display->show_device(view(3));
  EXPECT_EQ(label(3, 0)->text(), "com3-(X)");
  EXPECT_EQ(label(3, 3)->text(), QString::fromStdString(dev(3).total_text));

  // A panel without labels, or none at all, changes nothing.
  win->paint_offline(win->Panel2, view(3));
  win->paint_offline(nullptr, view(3));
  EXPECT_EQ(label(3, 0)->text(), "com3-(X)");
}

TEST_F(WindowTest, PanelMenuDisablesOnlyThePortThePanelShows) {
  // Ports 0, 3 and 5 are opened. Each opened port gets a comN item in menu_pop, and each item
  // carries its port as its tag.
  for (int n : {0, 3, 5}) open_port(n);
  QAction* com0 = menu_item(win->menu_pop, "com0");
  QAction* com3 = menu_item(win->menu_pop, "com3");
  QAction* com5 = menu_item(win->menu_pop, "com5");
  ASSERT_TRUE(com0 && com3 && com5);

  // Calls the context handler directly and hides the menu right away, so the test never waits in a
  // popup. sel_panel records the panel that was clicked.
  auto popup_on = [&](int panel) {
    win->Panel1ContextPopup(win->display->panels[panel], QPoint(0, 0));
    win->menu_pop->hide();
    EXPECT_EQ(win->sel_panel, win->display->panels[panel]);
    EXPECT_FALSE(win->menu_item_01->isEnabled()) << "the heading is never enabled";
  };
  popup_on(3);
  EXPECT_TRUE(com0->isEnabled());
  EXPECT_FALSE(com3->isEnabled());
  EXPECT_TRUE(com5->isEnabled());

  popup_on(0);
  EXPECT_FALSE(com0->isEnabled());
  EXPECT_TRUE(com3->isEnabled());

  // com0 carries Tag 0 like the heading, yet it is a port and comes back.
  popup_on(5);
  EXPECT_TRUE(com0->isEnabled());
  EXPECT_TRUE(com3->isEnabled());
  EXPECT_FALSE(com5->isEnabled());
}

TEST_F(WindowTest, PanelMenuRebindsThePanelAndRewritesOnlyItsTitle) {
  // The name is set before the port opens, so the comN title can carry it.
  dev(5).name = "X";  // names come with the definitions, before the port opens
  for (int n : {3, 5}) open_port(n);
  dev(3).set_full_scale(50);
  give_reply(dev(3), {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04});
  win->display->show_device(view(3));
  QFrame* panel = win->display->panels[3];

  win->Panel1ContextPopup(panel, QPoint(0, 0));
  win->menu_pop->hide();
  // Choosing com5 on com3's panel sets the panel's tag to 5 and rewrites only its title from
  // com5's name.
  menu_item(win->menu_pop, "com5")->trigger();
  EXPECT_EQ(tag(panel), 5);
  EXPECT_EQ(label(3, 0)->text(), "com5-(X)");
  // The value label keeps com3's last value until com5 is shown next.
  EXPECT_EQ(label(3, 1)->text(), "1.234") << "the value waits for com5's next receive";

  // Now both panels follow com5.
  give_reply(dev(5), {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00});
  win->display->show_device(view(5));
  // After com5's reply, show_device(view(5)) updates every panel whose tag is 5, so panel 3 and
  // panel 5 show the same value and total.
  EXPECT_EQ(label(3, 1)->text(), label(5, 1)->text());
  EXPECT_EQ(label(3, 3)->text(), label(5, 3)->text());

  win->Panel1ContextPopup(panel, QPoint(0, 0));
  win->menu_pop->hide();
  // The popup now goes by the new tag: com5 is disabled on this panel and com3 is offered again.
  EXPECT_FALSE(menu_item(win->menu_pop, "com5")->isEnabled());
  EXPECT_TRUE(menu_item(win->menu_pop, "com3")->isEnabled());
}

TEST_F(WindowTest, ListMenuHasOneItemPerPanelAndRebindsThatPanel) {
  dev(7).name = tgf::utf8_to_gbk("七号");  // names come with the definitions, before the port opens
  for (int n : {2, 5, 7}) open_port(n);
  // build_panel_menu_items makes the list menu: the fixed 读数据 item, a separator, then one 显示到面板&k
  // item for each panel, tagged with the port its panel was made for.
  win->build_panel_menu_items();
  const QList<QAction*> items = win->menu_pop_com->actions();
  ASSERT_EQ(items.size(), 5);
  EXPECT_EQ(items[0], win->N13);
  EXPECT_TRUE(items[1]->isSeparator());
  const int panel_of[3] = {2, 5, 7};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(items[k + 2]->text(), QString::fromUtf8("显示到面板&%1").arg(k + 1));
    EXPECT_EQ(tag(items[k + 2]), panel_of[k]);
  }

  // selected_port reads the port from the current row of the port list.
  win->lv_ports->setCurrentItem(row("com7"));
  ASSERT_EQ(win->selected_port(), 7);
  // This item belongs to the panel made for com2. It rebinds that panel to the selected com7, and
  // a selection is present, so no dialog appears.
  items[2]->trigger();  // 显示到面板1: the panel made for com2
  QFrame* panel = win->display->panels[2];
  EXPECT_EQ(tag(panel), 7);
  EXPECT_EQ(label(2, 0)->text(), QString::fromUtf8("com7-(七号)"));
  EXPECT_EQ(win->sel_panel, panel);
  EXPECT_TRUE(dialogs.empty());

  win->Panel1ContextPopup(panel, QPoint(0, 0));
  win->menu_pop->hide();
  EXPECT_FALSE(menu_item(win->menu_pop, "com7")->isEnabled());
  EXPECT_TRUE(menu_item(win->menu_pop, "com2")->isEnabled());
}

TEST_F(WindowTest, SelectedPortWithoutARowAsksForOneAndChangesNothing) {
  for (int n : {2, 5}) open_port(n);
  win->build_panel_menu_items();
  ASSERT_TRUE(win->lv_ports->selectedItems().isEmpty());

  // With no row selected, selected_port returns -1 and opens one information box with only an OK
  // button.
  EXPECT_EQ(win->selected_port(), -1);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, DialogRequest::MessageBox);
  EXPECT_EQ(dialogs[0].text, QString::fromUtf8("请先选择一个串口！"));
  EXPECT_EQ(dialogs[0].caption, QString::fromUtf8("提示"));
  EXPECT_EQ(dialogs[0].icon, QMessageBox::Information);
  EXPECT_EQ(dialogs[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

  dialogs.clear();
  // The list menu item goes through selected_port. It shows the same box and leaves com5's panel
  // and sel_panel unchanged.
  menu_item(win->menu_pop_com, QString::fromUtf8("显示到面板&2"))->trigger();
  EXPECT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(tag(win->display->panels[5]), 5);
  EXPECT_EQ(label(5, 0)->text(), "com5");
  EXPECT_EQ(win->sel_panel, nullptr);
}

TEST_F(WindowTest, MenusWithoutOpenedPortsHoldOnlyTheirFixedItems) {
  // With no port opened, each menu keeps only its heading item and a separator, and the port list
  // stays empty.
  win->build_panel_menu_items();
  const QList<QAction*> pop = win->menu_pop->actions();
  ASSERT_EQ(pop.size(), 2);
  EXPECT_EQ(pop[0]->text(), QString::fromUtf8("显示以下端口"));
  EXPECT_FALSE(pop[0]->isEnabled());
  EXPECT_TRUE(pop[1]->isSeparator());
  const QList<QAction*> com = win->menu_pop_com->actions();
  ASSERT_EQ(com.size(), 2);
  EXPECT_EQ(com[0]->text(), QString::fromUtf8("读数据"));
  EXPECT_TRUE(com[1]->isSeparator());
  EXPECT_EQ(win->lv_ports->topLevelItemCount(), 0);
}

// --- the window's fixed parts ---------------------------------------------------

TEST_F(WindowTest, LayoutHoldsTheNamedControlsInTheirInitialState) {
  // The window's caption, the tabs along the bottom with tab1 first, the settings tab at index 1,
  // and the log view found by its object name.
  EXPECT_EQ(win->windowTitle(), QString::fromUtf8("ZEL电子靶流量计RS485通信测试"));
  EXPECT_EQ(win->page_led->tabPosition(), QTabWidget::South);
  EXPECT_EQ(win->page_led->currentWidget(), win->tab1);
  EXPECT_EQ(win->page_led->tabText(1), QString::fromUtf8("设置"));
  EXPECT_NE(win->findChild<LogView*>("Memo1"), nullptr);

  const char* headers[6] = {"端口", "发包", "收包", "错包", "丢包率", "状态"};
  // Six columns. 发包 and 收包 are 72 px wide, and the state column must fit each state word plus 8 px
  // of margin, so none of them is cut off.
  ASSERT_EQ(win->lv_ports->columnCount(), 6);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(win->lv_ports->headerItem()->text(c), QString::fromUtf8(headers[c]));
  EXPECT_EQ(win->lv_ports->columnWidth(1), 72);
  EXPECT_EQ(win->lv_ports->columnWidth(2), 72);
  // The state words fit their cell: no 定义… or 答复….
  const QFontMetrics fm(win->lv_ports->font());
  for (const char* word : {"定义有误", "答复错误", "网络差"})
    EXPECT_GE(win->lv_ports->columnWidth(5), fm.horizontalAdvance(QString::fromUtf8(word)) + 8) << word;
  // The port list cannot be sorted from its header or edited in place.
  EXPECT_FALSE(win->lv_ports->header()->sectionsClickable());
  EXPECT_EQ(win->lv_ports->editTriggers(), QAbstractItemView::NoEditTriggers);

  // The serial settings combos: six baud rates ending in 9600, data lengths starting at 5, and
  // parity choices with MRK at index 4.
  EXPECT_EQ(win->cmb_rate->count(), 6);
  EXPECT_EQ(win->cmb_rate->itemText(5), "9600");
  EXPECT_EQ(win->cmb_len->itemText(0), "5");
  EXPECT_EQ(win->cmb_odd->itemText(4), "MRK");

  // The system menu, in order, with Stop disabled until Start.
  const char* names[10] = {"N3", "N4", "N5", "N6", "N7", "N12", "N8", "N10", "N11", "N9"};
  // The system menu's ten actions in their object-name order, with separators at N5, N8 and N11.
  // Start (N3) is enabled and Stop (N4) disabled.
  const QList<QAction*> sys = win->N2->actions();
  ASSERT_EQ(sys.size(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sys[i]->objectName(), names[i]);
  EXPECT_TRUE(win->N3->isEnabled());
  EXPECT_FALSE(win->N4->isEnabled());
  EXPECT_TRUE(win->N5->isSeparator() && win->N8->isSeparator() && win->N11->isSeparator());
  EXPECT_EQ(win->N12->text(), QString::fromUtf8("保存日志..."));

  // station().call runs the lambda against the station and returns its result. Before Start,
  // neither the poll timer nor the miss timer is running.
  EXPECT_FALSE(win->station().call([](tgf::Station& s) { return s.core().poll_timer->isActive(); }));
  EXPECT_FALSE(win->station().call([](tgf::Station& s) { return s.core().miss_timer->isActive(); }));
  // The three status bar panels have fixed widths, and status text can be written to and read back
  // from panel 1.
  EXPECT_EQ(win->st_panels[0]->width(), 200);
  EXPECT_EQ(win->st_panels[1]->width(), 300);
  EXPECT_EQ(win->st_panels[2]->width(), 50);
  win->set_status_text(1, "abc");
  EXPECT_EQ(win->status_text(1), "abc");
}

TEST_F(WindowTest, TimerIntervalZeroStopsTheTimer) {
  QTimer timer;
  // A positive interval sets that interval and starts the timer. Zero or a negative interval stops
  // it.
  tgf::set_timer_interval(&timer, 250);
  EXPECT_TRUE(timer.isActive());
  EXPECT_EQ(timer.interval(), 250);
  tgf::set_timer_interval(&timer, 0);
  EXPECT_FALSE(timer.isActive());
  tgf::set_timer_interval(&timer, -5);
  EXPECT_FALSE(timer.isActive());
}

TEST_F(WindowTest, RadioGroupIndexRoundTripsIncludingNone) {
  // The ignore radio group round-trips each index, including -1 for none selected. An out-of-range
  // index such as 7 leaves nothing selected, and clicking item 0 gives index 0.
  for (int i : {1, 0, -1, 1}) {
    win->set_rg_ignore_index(i);
    EXPECT_EQ(win->rg_ignore_index(), i);
  }
  win->set_rg_ignore_index(7);
  EXPECT_EQ(win->rg_ignore_index(), -1);
  win->rg_ignore_item0->click();
  EXPECT_EQ(win->rg_ignore_index(), 0);
}

}  // namespace
