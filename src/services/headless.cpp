#include "headless.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>

#include "config_paths.h"
#include "quit_signals.h"
#include "station_runner.h"
#include "time_of_day.h"

namespace tgf {

namespace {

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

  // Writes what waits; called on the main thread.
  void drain() {
    FeedBatch b = feed_.take();
    for (const std::string& line : b.lines) {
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
    station.call([&](Station& s) { return s.open(paths); });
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
      std::fprintf(stderr, "%s\n", "没有可用串口！");
      status = 1;
    } else {
      app.exec();
    }
    station.call([](Station& s) { s.shutdown(); });
    face.drain();  // the lines of the shutdown
  }
  std::fflush(stdout);
  return status;
}

}  // namespace tgf
