#include "headless.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QEvent>
#include <QTimer>
#include <malloc.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>

#include "config_paths.h"
#include "pcomm.h"
#include "quit_signals.h"
#include "station_runner.h"
#include "time_of_day.h"

namespace tgf {

namespace {

bool has_time_stamp(const std::string& line) {
  // "[14:03:27] ..." or "[14:03:27]:com3 ...".
  return line.size() >= 10 && line[0] == '[' && line[9] == ']' && std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ':' && line[6] == ':';
}

// The service's face: the station's lines as UTF-8 on standard output (a
// service manager's journal), the start-up status on standard error.
class StdoutFace : public QObject {
 public:
  explicit StdoutFace(StationFeed& feed) : feed_(feed) {
    feed_.set_wants_ports(false);  // nothing here paints a port
    feed_.set_wake([this] {
      // Posted under the lock the main thread takes before it looks at the
      // event (and, at the end, closes its loop's wake-up descriptor).
      std::lock_guard lock(wake_mutex_);
      QCoreApplication::postEvent(this, new QEvent(kFeedEvent));
    });
  }
  ~StdoutFace() override { feed_.set_wake({}); }

  // Writes what waits; called on the main thread. A line without a time of
  // its own gets the time it is written, which is when it happened to within
  // a display interval: a journal read in a terminal or a file has no other.
  void drain() {
    FeedBatch b = feed_.take();
    std::string stamp;
    for (const std::string& line : b.lines) {
      if (!has_time_stamp(line)) {
        if (stamp.empty()) stamp = "[" + time_of_day_text() + "] ";
        std::fwrite(stamp.data(), 1, stamp.size(), stdout);
      }
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
    }
    if (b.scan_summary) std::fprintf(stderr, "%s\n", b.scan_summary->c_str());
  }

 protected:
  void customEvent(QEvent* e) override {
    { std::lock_guard lock(wake_mutex_); }  // before the event is looked at
    if (e->type() == kFeedEvent) drain();
  }

 private:
  static constexpr QEvent::Type kFeedEvent = static_cast<QEvent::Type>(QEvent::User + 77);
  StationFeed& feed_;
  std::mutex wake_mutex_;
};

// Why no port opened, and where the program looked: the port folder and the
// definitions file, each of which the user may have to change.
std::string no_port_message(const StationPaths& paths) {
  char folder[4096];
  const int n = pcomm_port_folder(folder, sizeof folder);
  const std::string where = n >= 0 ? std::string(folder) : std::string("（未知）");
  const bool has_cfg = QFileInfo::exists(QString::fromStdString(paths.cfg));
  return "没有可用串口！\n"
         "  串口文件夹：" + where + "（其中的 comN 链接到串口设备；TGFMON_PORTS 可另指）\n"
         "  串口定义文件：" + paths.cfg + (has_cfg ? "" : "（不存在）") + "\n"
         "  上面的行说明了各串口为何未打开；没有任何行时，文件夹中没有 comN，也没有对应的默认设备。";
}

}  // namespace

int run_headless(int argc, char** argv, bool traffic) {
  // glibc gives each thread that allocates an arena of its own; the watcher,
  // the history, the publisher and the log writer allocate little, and their
  // arenas cost a service at 256 meters some 6 MB of memory for nothing.
  mallopt(M_ARENA_MAX, 2);
  QCoreApplication app(argc, argv);
  const QString exe = QCoreApplication::applicationFilePath();
  StationPaths paths;
  paths.ini = config_file_path(exe, ".ini").toStdString();
  paths.cfg = config_file_path(exe, ".cfg").toStdString();

  std::string signal_error;
  QuitSignals quit_signals({SIGTERM, SIGINT}, [](int) { QCoreApplication::quit(); }, &signal_error);
  if (!signal_error.empty()) {
    std::fprintf(stderr, "tgfmon: %s\n", signal_error.c_str());
    return 1;
  }

  // Lines go out in blocks; a timer pushes them out so that a reader sees them
  // within a fraction of a second even when the meters are few.
  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  QTimer flusher;
  QObject::connect(&flusher, &QTimer::timeout, [] { std::fflush(stdout); });
  flusher.start(200);

  int status = 0;
  {
    StationRunner station(traffic);
    StdoutFace face(station.feed());
    station.call([&](Station& s) {
      s.set_idle_without_ports(true);
      return s.open(paths);
    });
    face.drain();  // the scan's lines and status before anything else
    const bool started = station.call([](Station& s) {
      if (!s.start()) {
        // A historian: no port of its own, the plant's readings to keep.
        if (!s.plant_enabled()) return false;
        s.post_log_line("[" + time_of_day_text() + "] 没有可用串口，只接收并记录全厂其他站点的读数");
        return true;
      }
      s.post_log_line("[" + time_of_day_text() + "] 开始采集：" + std::to_string(s.open_count()) + " 个串口，周期 " +
                      std::to_string(s.poll_period()) + " ms");
      return true;
    });
    if (!started) {
      face.drain();  // the reasons, before the summary that points to them
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", no_port_message(paths).c_str());
      status = 1;
    } else {
      app.exec();
      station.call([](Station& s) {
        s.stop();
        s.post_log_line("[" + time_of_day_text() + "] 停止采集");
      });
    }
    station.call([](Station& s) { s.shutdown(); });
    face.drain();  // the lines of the shutdown
  }
  std::fflush(stdout);
  return status;
}

}  // namespace tgf
