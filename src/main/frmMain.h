// Tfrm_main: the main window, one face of the station. It makes the station
// (on its own thread), paints what the station's feed tells it and hands the
// operator's commands to the station; it holds no device record and no serial
// wrapper. The handlers live in several files by concern:
//   frmMain.cpp            construction, layout wiring, events, close handling
//   frmMain_panels.cpp     panel menus, binding, offline painting, selected port
//   frmMain_startup.cpp    FormCreate / FormDestroy: the station made and ended
//   frmMain_settings.cpp   the settings page to and from the station, btn_saveClick
//   frmMain_poll.cpp       the feed painted; Start/Stop/Reset/Read now
//   frmMain_commands.cpp   clear/save log, about, exit
//   frmMain_overview.cpp   the 总览 page fed and its double-click followed
//   frmMain_geometry.cpp   the page area following the window's size; size,
//                          place and page kept in the settings file
#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port_view.h"
#include "qt_text.h"
#include "ui_frmMain.h"

class CTxtDisplay;
class FramePacer;
class QLabel;
class QMenu;
class QAction;
class QButtonGroup;
class QTimer;
class QWidget;
class QTableWidget;
class QCheckBox;
namespace tgf {
class StationRunner;
struct AlarmFeed;
struct FeedBatch;
struct SettingsForm;
namespace alarm {
class AlarmPage;
struct LimitRow;
}
namespace overview {
class OverviewPage;
}
}

class Tfrm_main : public QMainWindow, public Ui::frm_main {
  Q_OBJECT

 public:
  // exe_path decides where the settings (".ini") and definitions (".cfg") files
  // live and where readme.txt and libpcomm.so are looked up; the program passes
  // its own path, tests a path inside a scratch folder.
  explicit Tfrm_main(const QString& exe_path, QWidget* parent = nullptr);
  ~Tfrm_main() override;

  // --- controls that a layout file cannot hold (made by the constructor,
  // each with its objectName) -----------------------------------------------
  QMenu* menu_pop = nullptr;         // the panels' popup menu
  QAction* menu_item_01 = nullptr;   // "显示以下端口", disabled heading
  QAction* N1 = nullptr;             // separator
  QMenu* menu_pop_com = nullptr;     // the port list's popup menu
  QAction* N13 = nullptr;            // "读数据"
  QAction* N14 = nullptr;            // separator
  QLabel* st_panels[3] = {};         // st_bar's three panels (200, 300, 50)
  void set_status_text(int panel, const QString& text);
  // What the panel says, after whatever the station said last was painted.
  QString status_text(int panel);
  // rg_ignore's selected item: 0 "忽略以下串口", 1 "只打开以下串口", -1 none.
  int rg_ignore_index() const;
  void set_rg_ignore_index(int index);

  // --- what the window shows ---------------------------------------------------
  std::unique_ptr<CTxtDisplay> display;
  int32_t open_count = 0;  // ports the scan opened: the next panel's position
  QWidget* sel_panel = nullptr;
  // The station: commands go through it; tests read its state through it.
  tgf::StationRunner& station() { return *station_; }
  // Paints at once whatever the station said so far (the frame's wait skipped).
  void take_station_feed();

  QString exe_path() const { return exe_path_; }
  QString settings_path() const;     // exe path with ".ini"
  QString definitions_path() const;  // exe path with ".cfg"
  // Beside the executable when its folder is writable, else in
  // $XDG_CONFIG_HOME/tgfmon (the program may be installed read-only).
  QString config_file_path(const QString& extension) const;

  // --- start-up and shutdown ----------------------------------------------
  void FormCreate();
  void FormDestroy();
  void install_led_font();
  void start_history_page();
  void start_alarm_page();

  // --- settings page --------------------------------------------------------
  QTableWidget* tw_alarm_limits = nullptr;  // the alarm limits, one row a port
  QCheckBox* chk_alarm_offline = nullptr;   // "通讯中断报警"
  QCheckBox* chk_alarm_beep = nullptr;      // "新报警时鸣响"
  void make_alarm_limits();
  void load_alarm_limits(const std::vector<tgf::alarm::LimitRow>& rows, bool offline, bool beep);
  std::vector<tgf::alarm::LimitRow> alarm_limit_rows() const;
  void load_settings(const tgf::SettingsForm& s);  // the values into the page
  tgf::SettingsForm settings_form() const;        // the page's values, for the save

  // --- panels and menus -----------------------------------------------------
  void paint_offline(QWidget* panel, const tgf::PortView& v);
  void bind_panel(QWidget* panel, const tgf::PortView& v);
  int selected_port();
  void add_port_menu_item(int port);     // an item "comN" of menu_pop
  void add_port_row(int port);           // a row of lv_ports
  void build_panel_menu_items();         // "显示到面板&k" items of menu_pop_com

  // --- alarms ----------------------------------------------------------------
  void apply_alarms(const tgf::AlarmFeed& a);
  void show_alarm_counts(int active, int unacked);
  // The alarms raised in the last ten minutes; above ten it reads 报警泛滥.
  void show_alarm_rate(int raised);
  void mark_alarm_title(int panel_index);  // a waiting alarm colours the title
  tgf::alarm::AlarmPage* alarm_page() const { return alarm_page_; }

  // --- the 总览 page ---------------------------------------------------------
  void start_overview_page();
  void feed_overview(const tgf::FeedBatch& batch);
  // The page that shows the port: its panel's tab, else its history.
  void show_meter(int port);
  // Another station's meter: its history, the one view this PC has of its past.
  void show_remote_meter(const QString& station, int port);
  tgf::overview::OverviewPage* overview_page() const { return overview_page_; }

  // --- the window's size --------------------------------------------------
  // The page area at the layout's size plus what the window grew beyond its
  // own; the log and the port list share the extra width.
  void grow_pages();
  // [window] of the settings file: size, place, maximised, the page shown.
  void restore_window_state();
  void save_window_state();

  // --- what the station reports ------------------------------------------
  void apply_feed(const tgf::FeedBatch& batch);
  void log_line(const std::string& utf8_line);  // Memo1 is a LogView
  void port_opened(const tgf::PortView& v);
  // A port's panels and row as its latest view says.
  void show_port(const tgf::PortView& v);
  // The row of a port, with the state word the counters cannot tell.
  void paint_row(const tgf::PortView& v);
  // A port's view on one panel: live, offline or its definition's failure.
  void paint_panel(int index, const tgf::PortView& v);
  // Panels and rows that changed out of sight, painted as they come into it.
  void paint_stale_panels();
  void paint_stale_rows();
  // The panels of a port whose definition line failed say so.
  void mark_bad_definition(const tgf::PortView& v);

 public slots:
  void Timer1Timer();
  void Timer2Timer();
  void N3Click();   // 开始
  void N4Click();   // 停止
  void N6Click();   // 清除信息
  void N7Click();   // 复位串口状态
  void N9Click();   // 退出
  void N10Click();  // 关于...
  void N12Click();  // 保存日志...
  void N13Click();  // 读数据
  void btn_saveClick();
  void menu_item_01Click();
  void show_on_panelClick();
  void Panel1ContextPopup(QWidget* panel, const QPoint& global_pos);

 public:
  // Answer to the close request: false keeps the window open.
  bool FormCloseQuery();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void customEvent(QEvent* e) override;

 private:
  // The feed woke the window: paints now, or once the display interval since
  // the last painting is over.
  void feed_woke();
  // How often the window shows new values while the meters answer: five
  // times a second is as often as anyone reads a number, and each showing
  // costs the same however many replies came since (a painting of the rows
  // in sight is about a millisecond). A command's effect (开始, 读数据, a save)
  // is shown at once.
  static constexpr int kDisplayIntervalMs = 200;
  static constexpr QEvent::Type kFeedEvent = static_cast<QEvent::Type>(QEvent::User + 78);

  QString exe_path_;
  bool destroyed_ = false;
  std::unique_ptr<tgf::StationRunner> station_;
  // The last view of every port the station told about (port -1: none).
  std::array<tgf::PortView, 256> views_;
  std::bitset<256> stale_panels_;  // by panel index
  std::bitset<256> stale_rows_;    // by port
  FramePacer* pacer_ = nullptr;
  QTimer* feed_due_ = nullptr;
  QElapsedTimer since_feed_;
  QWidget* history_page_ = nullptr;
  tgf::alarm::AlarmPage* alarm_page_ = nullptr;
  tgf::overview::OverviewPage* overview_page_ = nullptr;
  // The sizes the layout file gives, taken before anything grows.
  QSize layout_window_size_;
  QRect layout_pages_rect_;
  int layout_log_width_ = 0;
  int layout_list_width_ = 0;
  QRect layout_definitions_rect_;  // GroupBox5, the definitions and alarm limits
  QPoint layout_save_pos_, layout_quit_pos_, layout_autostart_pos_;
  QLabel* lb_alarms_ = nullptr;            // the alarm counts in the status bar
  QLabel* lb_alarm_rate_ = nullptr;        // the alarms of the last ten minutes beside them
  std::bitset<256> alarm_ports_;           // ports with an alarm waiting
  QButtonGroup* rg_ignore_group_ = nullptr;  // the two radio buttons of rg_ignore
};

// Lines as GBK, each ended by CR LF (the definitions memo and the log saved to files).
std::string lines_with_crlf(const QStringList& lines);
