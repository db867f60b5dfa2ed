// Tfrm_main: the main window. It owns every run-time object (devices, the serial
// wrapper, the panel display) and holds the handlers of the window, its menus and
// its timers. The handlers live in several files by concern:
//   frmMain.cpp            construction, layout wiring, events, close handling
//   frmMain_panels.cpp     panel menus, binding, offline painting, selected port
//   frmMain_startup.cpp    FormCreate / FormDestroy, port filter and scan
//   frmMain_settings.cpp   settings loading and btn_saveClick
//   frmMain_poll.cpp       poll cycle, receive path, Start/Stop/Reset/Read now
//   frmMain_commands.cpp   clear/save log, about, exit
#pragma once

#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "acquisition.h"
#include "messages.h"
#include "qt_text.h"
#include "ui_frmMain.h"

class CTgfDev;
class CMyComm;
class CTxtDisplay;
class QLabel;
class QMenu;
class QAction;
class QButtonGroup;
class QTimer;
class QWidget;
namespace tgf {
class Services;
class TrafficLogFiles;
}

class Tfrm_main : public QMainWindow, public Ui::frm_main, public tgf::AcquisitionView {
  Q_OBJECT
  // Declared first: the state references below are bound to it.
  std::unique_ptr<tgf::Acquisition> core_;

 public:
  // exe_path decides where the settings (".ini") and definitions (".cfg") files
  // live and where readme.txt and libpcomm.so are looked up; the program passes
  // its own path, tests a path inside a scratch folder.
  explicit Tfrm_main(const QString& exe_path, QWidget* parent = nullptr);
  ~Tfrm_main() override;

  // --- controls that a layout file cannot hold (made by the constructor,
  // each with its objectName) -----------------------------------------------
  QTimer* Timer1 = nullptr;
  QTimer* Timer2 = nullptr;
  QMenu* menu_pop = nullptr;         // the panels' popup menu
  QAction* menu_item_01 = nullptr;   // "显示以下端口", disabled heading
  QAction* N1 = nullptr;             // separator
  QMenu* menu_pop_com = nullptr;     // the port list's popup menu
  QAction* N13 = nullptr;            // "读数据"
  QAction* N14 = nullptr;            // separator
  QLabel* st_panels[3] = {};         // st_bar's three panels (200, 300, 50)
  void set_status_text(int panel, const QString& text);
  QString status_text(int panel) const;  // what the panel says, a text still waiting for it included
  // rg_ignore's selected item: 0 "忽略以下串口", 1 "只打开以下串口", -1 none.
  int rg_ignore_index() const;
  void set_rg_ignore_index(int index);

  // --- run-time state: the acquisition's, shown by the window ----------------
  tgf::Acquisition& core() { return *core_; }
  std::array<std::unique_ptr<CTgfDev>, 256>& devs;
  std::unique_ptr<CMyComm>& comm;
  std::unique_ptr<CTxtDisplay> display;
  int32_t& open_count;
  int32_t& poll_period;
  int64_t& total_sent;
  int64_t& total_received;
  QWidget* sel_panel = nullptr;
  std::array<uint8_t, 257>& ig_flags;

  QString exe_path() const { return exe_path_; }
  QString settings_path() const;     // exe path with ".ini"
  QString definitions_path() const;  // exe path with ".cfg"
  // Beside the executable when its folder is writable, else in
  // $XDG_CONFIG_HOME/tgfmon (the program may be installed read-only).
  QString config_file_path(const QString& extension) const;

  // --- start-up and shutdown ----------------------------------------------
  void FormCreate();
  void FormDestroy();
  void mark_ports(const std::string& list, char separator, uint8_t value);
  static bool parse_port_range(const std::string& piece, int& low, int& high);
  void install_led_font();
  void start_services();  // history store, its page, the publisher
  void build_port_filter();
  void scan_ports();
  void load_definitions_text();
  static constexpr int default_poll_period = tgf::Acquisition::default_poll_period;

  // --- settings page --------------------------------------------------------
  void load_settings();  // the nine keys into the page, then comm's line settings
  std::string definitions_file_bytes() const;  // memo_coms as the file's bytes

  // --- panels and menus -----------------------------------------------------
  void paint_offline(QWidget* panel, const CTgfDev& dev);
  void bind_panel(QWidget* panel, const CTgfDev& dev);
  int selected_port();
  void add_port_menu_item(int port);     // an item "comN" of menu_pop
  void add_port_row(int port);           // a row of lv_ports
  void build_panel_menu_items();         // "显示到面板&k" items of menu_pop_com

  // --- poll cycle (the acquisition's) ---------------------------------------
  void poll_all();
  void poll_port(int port);

  // --- what the acquisition reports ---------------------------------------
  void log_line(const std::string& gbk_line) override;  // Memo1 is a LogView
  void status_changed(int panel, const std::string& gbk) override;
  void port_opened(int port) override;
  void request_sent(int port) override;
  void reply_received(int port) override;
  void port_offline(int port) override;
  void port_presence_changed(int port, bool gone) override;
  // The row of a port, with the state word the counters cannot tell.
  void paint_row(int port);
  // The panels of a port whose definition line failed say so.
  void mark_bad_definition(int port);
  // The counters' panel changes with every request of a pass; it takes the
  // last text once per turn of the event loop, before anything is painted.
  void show_pending_status() const;
  mutable bool status_waiting_ = false;  // a text waits for the counters' panel
  mutable std::string status_text_;       // GBK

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
  void closeEvent(QCloseEvent* e) override;
  void customEvent(QEvent* e) override;

 private:
  QString exe_path_;
  bool destroyed_ = false;
  // How the definitions file was read at start, so that a save writes it back
  // the same way; the read error when it existed but could not be read.
  DecodedText::Encoding definitions_encoding_ = DecodedText::gbk;
  QString definitions_unreadable_;
  // History and publishing; the history page reads the store, so it goes first.
  std::unique_ptr<tgf::Services> services_;
  std::unique_ptr<tgf::TrafficLogFiles> log_files_;  // the traffic log on disk, when a folder is set
  QWidget* history_page_ = nullptr;
  QButtonGroup* rg_ignore_group_ = nullptr;  // the two radio buttons of rg_ignore
};

// Lines as GBK, each ended by CR LF (the definitions memo and the log saved to files).
std::string lines_with_crlf(const QStringList& lines);

using tgf::set_timer_interval;
