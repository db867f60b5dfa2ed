// tgf_screenshot OUT.png [page [panel_page [WxH]]]: the main window filled with
// nine sample meters (one of them offline, one with a high-flow alarm), their
// list rows and some log lines (a bad 16-byte block among them, wrapped in the
// log box), saved as a PNG. page 1 shows the settings page, 2 the 总览,
// "plant" the 总览 with the meters of two other stations (one gone silent),
// "plant-history" the 历史趋势 page on one of them;
// panel_page picks the page of panels shown (0 = 面板1~4); WxH the window's
// size (the layout's when left out).
// tgf_screenshot --save-dialog OUT.png: the same window with the log's save
// dialog open (the dialog alone).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cls_dev.h"
#include "cls_display.h"
#include "dialogs.h"
#include "frmMain.h"
#include "station_feed.h"
#include "gbk.h"
#include "history_page.h"
#include "history_store.h"
#include "station_runner.h"
#include <cmath>
#include "tag.h"
#include "tgf_application.h"
#include "../tool_args.h"

namespace {

const char* const kUsage =
    "usage: tgf_screenshot OUT.png [PAGE [PANEL_PAGE [WxH]]]\n"
    "       tgf_screenshot --save-dialog OUT.png\n"
    "The main window with nine sample meters, saved as a PNG. PAGE: 0 the panels (default),\n"
    "1 the settings, 2 the 总览, plant the 总览 with two other stations, plant-history the\n"
    "历史趋势 page on one of them; PANEL_PAGE the page of panels (0 = 面板1~4); WxH the size.\n"
    "--save-dialog: the log's save dialog alone. Run under xvfb-run.\n";

struct Sample {
  int port;
  const char* name;  // UTF-8
  const char* unit;
  float full_scale;
  std::vector<uint8_t> reply;
  int64_t sent;
  int64_t received;
};

void accept(CDev& dev, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) dev.reply_buffer[i] = bytes[i];
  dev.accept_reply(static_cast<int>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const bool save_dialog = argc > 1 && std::strcmp(argv[1], "--save-dialog") == 0;
  if (const int status = tgf::tools::check_args(argc, argv, kUsage, 1, save_dialog ? 1 : 4, {"--save-dialog"});
      status >= 0)
    return status;
  // The program's own application object: Qt's texts in Chinese, as the
  // operator sees them.
  TgfApplication app(argc, argv);
  const char* out = save_dialog ? argv[2] : argv[1];
  const bool plant_history = !save_dialog && argc > 2 && std::strcmp(argv[2], "plant-history") == 0;
  const bool plant = plant_history || (!save_dialog && argc > 2 && std::strcmp(argv[2], "plant") == 0);
  const int page = plant_history ? 3 : plant ? 2 : !save_dialog && argc > 2 ? QString(argv[2]).toInt() : 0;
  const int panel_page = !save_dialog && argc > 3 ? QString(argv[3]).toInt() : 0;
  const QStringList size = !save_dialog && argc > 4 ? QString(argv[4]).split('x') : QStringList();

  // A scratch folder stands in for the program's folder: no settings, no
  // port, nothing written to the user's folders; only the LED face is copied.
  QTemporaryDir scratch;
  if (!scratch.isValid()) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  const QDir root(scratch.path());
  root.mkpath("ports");
  root.mkpath("data");
  QFile::copy(QDir(QCoreApplication::applicationDirPath()).filePath("led.ttf"), root.filePath("led.ttf"));
  QFile defs(root.filePath("tgfmon.cfg"));
  if (defs.open(QIODevice::WriteOnly)) defs.write("[com]\r\ncom1=1,50,M3,\r\n");
  defs.close();
  qputenv("TGFMON_PORTS", root.filePath("ports").toLocal8Bit());
  qputenv("TGFMON_PORT_DEFAULTS", "0");
  qputenv("XDG_DATA_HOME", root.filePath("data").toLocal8Bit());
  set_dialog_responder([](const DialogRequest&) { return DialogAnswer{}; });

  Tfrm_main win(root.filePath("tgfmon"));

  const std::vector<Sample> samples = {
      {1, "一号罐", "M3", 50, {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04}, 120, 960},
      {2, "", "M3", 5, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x39, 0x30}, 120, 952},
      {3, "锅炉房", "T", 500, {0x00, 0x98, 0x76, 0x54, 0x32, 0x10, 0x10, 0x27}, 120, 640},
      {4, "", "M3", 1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 120, 0},
      {6, "B2", "L", 50000, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0xFF, 0xFF}, 120, 960},
      {7, "", "M3", 50, {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x64, 0x00}, 120, 955},
      {8, "", "M3", 50, {0x00, 0x00, 0x00, 0x02, 0x50, 0x00, 0xE8, 0x03}, 120, 960},
      {9, "", "M3", 50, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}, 120, 960},
      {12, "", "M3", 50, {0x00, 0x00, 0x00, 0x00, 0x77, 0x00, 0x20, 0x00}, 120, 960},
  };
  // The window is told about the ports as the station tells it: views made
  // from records that took these replies.
  tgf::FeedBatch batch;
  for (const Sample& s : samples) {
    CTgfDev dev;
    dev.port = s.port;
    dev.name = tgf::utf8_to_gbk(s.name);
    dev.unit = s.unit;
    dev.set_full_scale(s.full_scale);
    dev.opened = true;
    if (s.received > 0) accept(dev, s.reply);
    dev.sent_bytes = s.sent;
    dev.received_bytes = s.received;
    if (s.port == 4) dev.reply_time = "14:03:27";
    batch.opened.push_back(tgf::port_view(dev));
    batch.lines.push_back("com" + std::to_string(s.port) + " ....ok!");
  }
  // The meter on com4 never answered; the others answered a few seconds ago,
  // com7 over a poor line.
  const auto now = std::chrono::steady_clock::now();
  for (tgf::PortView v : batch.opened) {
    if (v.port == 4)
      v.offline = true;
    else
      v.last_reply = now - std::chrono::seconds(v.port % 4);
    if (v.port == 7) v.state = "网络差";
    batch.ports.push_back(v);
  }
  // The boiler's flow is over its limit.
  tgf::AlarmFeed alarms;
  tgf::alarm::AlarmRow high;
  high.id = 1;
  high.port = 3;
  high.name = "锅炉房";
  high.kind = tgf::alarm::Kind::high;
  high.value = 412.5;
  high.limit = 400;
  high.raised = tgf::alarm::Clock::now();
  alarms.rows.push_back(high);
  alarms.active = alarms.unacked = 1;
  alarms.unacked_ports.set(3);
  batch.alarms = alarms;
  if (plant) {
    // Two more PCs through the broker: pc2 answering, pc3 gone since 14:01:12.
    struct Remote {
      const char* station;
      int port;
      const char* name;
      const char* flow;
      const char* total;
      const char* alarms;
    };
    const Remote remotes[] = {
        {"plant/pc2", 1, "二号罐", "31.25", "00412.50", ""},
        {"plant/pc2", 2, "冷却水", "118.0", "09876.00", "流量高"},
        {"plant/pc2", 5, "", "0.00", "00000.00", ""},
        {"plant/pc3", 1, "蒸汽总管", "2.750", "00031.25", ""},
        {"plant/pc3", 3, "回水", "14.50", "01200.00", ""},
    };
    for (const Remote& r : remotes) {
      tgf::PortView v;
      v.station = r.station;
      v.port = r.port;
      v.title = "com" + std::to_string(r.port) + (*r.name ? std::string("-(") + r.name + ")" : "");
      v.flow = r.flow;
      v.unit = "M3/h";
      v.total = r.total;
      v.state = "ok";
      v.alarms = r.alarms;
      v.last_reply = now - std::chrono::seconds(std::strcmp(r.station, "plant/pc3") == 0 ? 95 : 1);
      if (std::strcmp(r.station, "plant/pc3") == 0) {
        v.station_offline = true;
        v.station_since = "2026-12-13 14:01:12";
      }
      batch.remote.push_back(v);
    }
  }
  win.apply_feed(batch);
  if (plant_history) {
    // An hour of plant/pc2's cooling water, a reading a minute, as its station published them.
    win.station().call([](tgf::Station& st) {
      tgf::history::HistoryStore* store = st.history();
      if (!store) return;
      const auto now = tgf::Clock::now();
      for (int m = 60; m >= 1; --m) {
        tgf::Reading r;
        r.time = now - std::chrono::minutes(m);
        r.port = 2;
        r.name = "冷却水";
        r.unit = "M3/h";
        r.flow = 100 + 20 * std::sin(m / 9.0);
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", r.flow);
        r.flow_text = text;
        r.total = 9800 + (60 - m) * 1.6;
        std::snprintf(text, sizeof text, "%.2f", r.total);
        r.total_text = text;
        r.state = "ok";
        store->on_remote_reading("plant/pc2", r);
      }
      store->flush();
    });
    if (auto* history = win.findChild<tgf::history::HistoryPage*>()) {
      history->reload_meters();
      history->select_meter("plant/pc2", 2);
    }
  }
  win.build_panel_menu_items();
  win.log_line("[14:03:27]:com1-->01");
  win.log_line("[14:03:27]:com1 <--00 00 12 34 56 78 D2 04 ");
  win.log_line("[14:03:27]:com3-->03");
  // Two replies read as one block: a long line that wraps in the log box.
  win.log_line("[14:03:27]:com3 <--00 98 76 54 32 10 10 27 00 98 76 54 32 10 10 27 ");
  win.log_line("[14:03:28]:com1-->01");
  win.set_status_text(0, QString::fromUtf8("打开%1个串口").arg(samples.size()));
  win.set_status_text(1, QString::fromUtf8("发送:1080,接收:7167"));
  win.lv_ports->setCurrentItem(win.lv_ports->topLevelItem(2));
  win.page_led->setCurrentIndex(page);
  win.page_ports->setCurrentIndex(panel_page);

  if (size.size() == 2) win.resize(size[0].toInt(), size[1].toInt());
  open_main_window(win);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  if (!save_dialog) {
    if (!win.grab().save(out)) {
      std::fprintf(stderr, "cannot write %s\n", out);
      return 1;
    }
    return 0;
  }
  // The real dialog of 保存日志...: shot once it has settled, then cancelled.
  // It opens in the scratch folder, beside a log saved before.
  QDir::setCurrent(root.path());
  QFile earlier(root.filePath(QString::fromUtf8("日志20261211.txt")));
  if (earlier.open(QIODevice::WriteOnly)) earlier.write("[14:03:27]:com1-->01\r\n");
  earlier.close();
  set_dialog_responder({});
  bool saved = false;
  QTimer::singleShot(500, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg) return;
    saved = dlg->grab().save(out);
    dlg->reject();
  });
  win.N12Click();
  if (!saved) {
    std::fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  return 0;
}
