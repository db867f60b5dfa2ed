// The window at the layout's size keeps every control where the layout puts
// it; grown, the page area follows and the log and the port list share the
// extra; closed, its size, place and page come back at the next start.
#include <gtest/gtest.h>

#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QPlainTextEdit>
#include <QCheckBox>

#include "alarm_settings.h"
#include "overview_page.h"
#include "profile.h"
#include "window_fixture.h"

namespace {

// Where a control sits in the window.
QRect on_window(const QWidget* w, const QWidget* win) { return QRect(w->mapTo(win, QPoint(0, 0)), w->size()); }

class WindowSizeTest : public WindowTest {
 protected:
  void show_at(int w, int h) {
    win->resize(w, h);
    win->show();
    QApplication::processEvents();
  }
  // The same program started again in the same folder.
  void restart() {
    const QString exe = win->exe_path();
    ASSERT_TRUE(win->close());
    win.reset();
    win = std::make_unique<Tfrm_main>(exe);
  }
};

TEST_F(WindowSizeTest, LayoutSizeKeepsEveryControlInPlace) {
  for (int n = 1; n <= 5; ++n) open_port(n);
  ASSERT_EQ(win->size(), QSize(741, 462)) << "the layout's size";
  show_at(741, 462);
  EXPECT_EQ(win->page_led->geometry(), QRect(8, 1, 721, 416));
  EXPECT_EQ(win->GroupBox4->width(), 312);
  EXPECT_EQ(win->GroupBox3->width(), 392);
  EXPECT_EQ(win->page_ports->height(), 113);
  // The same places after a detour through a larger window.
  std::vector<QRect> before;
  const std::vector<QWidget*> controls = {win->Memo1, win->lv_ports, win->page_ports, win->btn_save,
                                          win->memo_coms, win->GroupBox1};
  win->page_led->setCurrentWidget(win->tab1);
  QApplication::processEvents();
  for (QWidget* c : controls) before.push_back(on_window(c, win.get()));
  show_at(1000, 700);
  show_at(741, 462);
  for (size_t i = 0; i < controls.size(); ++i)
    EXPECT_EQ(on_window(controls[i], win.get()), before[i]) << controls[i]->objectName().toStdString();
}

TEST_F(WindowSizeTest, GrownWindowGivesThePagesTheExtraSpace) {
  struct Case {
    int dw, dh;
  };
  for (const Case c : {Case{200, 150}, Case{301, 0}, Case{0, 240}}) {
    show_at(741, 462);
    win->page_led->setCurrentWidget(win->tab1);
    QApplication::processEvents();
    const QSize log = win->Memo1->size(), list = win->lv_ports->size();
    const QRect save = win->btn_save->geometry();
    const QRect definitions = win->GroupBox5->geometry();
    show_at(741 + c.dw, 462 + c.dh);
    EXPECT_EQ(win->page_led->size(), QSize(721 + c.dw, 416 + c.dh)) << c.dw << "x" << c.dh;
    // The log and the list share the width, and both take the height.
    EXPECT_EQ(win->Memo1->width() + win->lv_ports->width(), log.width() + list.width() + c.dw);
    EXPECT_LE(std::abs((win->Memo1->width() - log.width()) - (win->lv_ports->width() - list.width())), 1);
    EXPECT_EQ(win->Memo1->height(), log.height() + c.dh);
    EXPECT_EQ(win->lv_ports->height(), list.height() + c.dh);
    EXPECT_EQ(win->page_ports->height(), 113) << "the panels keep their size";
    // The settings page: the definitions and limits take the room, the save
    // button keeps its place under them.
    EXPECT_EQ(win->GroupBox5->geometry(), definitions.adjusted(0, 0, c.dw, c.dh));
    EXPECT_EQ(win->btn_save->geometry(), save.translated(0, c.dh));
    // The overview fills its page.
    win->page_led->setCurrentWidget(win->overview_page());
    QApplication::processEvents();
    EXPECT_GE(win->overview_page()->table()->height(), 300 + c.dh);
  }
}

// A large screen: the alarm limits of many meters are seen without scrolling,
// and nothing of the settings page falls off it.
TEST_F(WindowSizeTest, TheSettingsPageGrowsWithTheWindow) {
  for (int n = 1; n <= 40; ++n) open_port(n);
  win->load_alarm_limits({}, true, true);
  win->page_led->setCurrentWidget(win->TabSheet2);
  show_at(741, 462);
  QTableWidget* table = win->tw_alarm_limits;
  ASSERT_TRUE(table);
  const int first_height = table->height(), first_memo = win->memo_coms->height();
  const int first_rows = table->rowAt(table->viewport()->height() - 1);
  show_at(1600, 1000);
  EXPECT_GT(table->height(), first_height + 150) << "the 报警限值 table takes the height";
  EXPECT_GT(win->memo_coms->height(), first_memo);
  EXPECT_GT(table->width(), 361 + 800);
  EXPECT_GE(table->rowAt(table->viewport()->height() - 1), first_rows + 8) << "more meters in sight";
  // Everything stays on the page, in order from top to bottom.
  const QRect page = win->TabSheet2->rect();
  for (QWidget* w : std::initializer_list<QWidget*>{win->GroupBox5, win->btn_save, win->chk_quit, win->chk_autostart})
    EXPECT_TRUE(page.contains(w->geometry())) << w->objectName().toStdString();
  EXPECT_GT(win->btn_save->y(), win->GroupBox5->geometry().bottom());
  EXPECT_GT(win->chk_autostart->y(), win->chk_quit->y());
}

TEST_F(WindowSizeTest, SizePlaceAndPageComeBackAtTheNextStart) {
  show_at(1000, 700);
  win->move(40, 30);
  win->page_led->setCurrentWidget(win->overview_page());
  restart();
  EXPECT_EQ(win->size(), QSize(1000, 700));
  EXPECT_EQ(win->pos(), QPoint(40, 30));
  EXPECT_EQ(win->page_led->currentWidget(), win->overview_page());
  // The pages follow the restored size once shown.
  win->show();
  QApplication::processEvents();
  EXPECT_EQ(win->page_led->size(), QSize(721 + 259, 416 + 238));
  const tgf::ProfileFile ini(win->settings_path().toStdString());
  EXPECT_EQ(ini.read_int("window", "width", 0), 1000);
  EXPECT_EQ(ini.read_string("window", "page", ""), "page_overview");
}

TEST_F(WindowSizeTest, MaximisedComesBackMaximisedWithItsNormalSize) {
  show_at(800, 500);
  win->page_led->setCurrentWidget(win->TabSheet2);
  win->setWindowState(Qt::WindowMaximized);
  QApplication::processEvents();
  restart();
  EXPECT_TRUE(win->windowState() & Qt::WindowMaximized);
  EXPECT_EQ(win->page_led->currentWidget(), win->TabSheet2);
  const tgf::ProfileFile ini(win->settings_path().toStdString());
  EXPECT_EQ(ini.read_int("window", "width", 0), 800);
  EXPECT_EQ(ini.read_int("window", "height", 0), 500);
}

TEST_F(WindowSizeTest, KeptValuesThatDoNotFitAreLeftAlone) {
  // Written by hand: a size below the layout's and a page this start lacks.
  const QString exe = win->exe_path();
  const std::string ini_path = win->settings_path().toStdString();
  win.reset();
  tgf::ProfileFile ini(ini_path);
  ini.write_int("window", "width", 300);
  ini.write_int("window", "height", 200);
  ini.write_string("window", "page", "page_gone");
  win = std::make_unique<Tfrm_main>(exe);
  EXPECT_EQ(win->size(), QSize(741, 462));
  EXPECT_EQ(win->page_led->currentWidget(), win->tab1);
}

}  // namespace
