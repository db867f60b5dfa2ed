#include "headless.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <malloc.h>

#include <csignal>
#include <cstdio>

#include <memory>

#include "acquisition.h"
#include "config_paths.h"
#include "gbk.h"
#include "quit_signals.h"
#include "services.h"
#include "time_of_day.h"
#include "traffic_log_files.h"
#include "settings.h"

namespace tgf {

namespace {

// The events as UTF-8 lines on standard output (a service manager's journal),
// the traffic too when asked for; the start-up status on standard error.
class StdoutView : public AcquisitionView {
 public:
  explicit StdoutView(bool traffic) : traffic_(traffic) {}
  void log_line(const std::string& gbk) override { write(gbk); }
  void traffic_line(const std::string& gbk) override { write(gbk); }
  bool wants_traffic() const override { return traffic_; }
  void status_changed(int panel, const std::string& gbk) override {
    if (panel == 0) std::fprintf(stderr, "%s\n", gbk_to_utf8(gbk).c_str());
  }

 private:
  static void write(const std::string& gbk) {
    const std::string line = gbk_to_utf8(gbk);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  bool traffic_;
};

}  // namespace

int run_headless(int argc, char** argv, bool traffic) {
  // glibc gives each thread that allocates an arena of its own; the watcher,
  // the history, the publisher and the log writer allocate little, and their
  // arenas cost a service at 256 meters some 6 MB of memory for nothing.
  mallopt(M_ARENA_MAX, 2);
  QCoreApplication app(argc, argv);
  const QString exe = QCoreApplication::applicationFilePath();
  const std::string ini = config_file_path(exe, ".ini").toStdString();
  const std::string cfg = config_file_path(exe, ".cfg").toStdString();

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

  StdoutView view(traffic);
  Acquisition core(&view);
  // Open before the scan, so that its lines are in the files too.
  const std::unique_ptr<TrafficLogFiles> log_files =
      open_log_files(ini, [&core](const std::string& utf8) { core.post_log_line(utf8); });
  core.set_line_sink(log_files.get());
  const AcquisitionSettings s = read_acquisition_settings(ini);
  for (const std::string& line : s.fallbacks) {
    view.log_line(utf8_to_gbk(line));
    if (log_files) log_files->add(utf8_to_gbk(line));
  }
  core.set_line_settings(s.baud_code(), s.len_index, s.odd_index);
  core.build_port_filter(s.ignore, s.ig_type, s.ports);
  core.scan_ports(cfg, s.ig_type);
  core.set_period_text(s.fresh);

  // History and publishing run in the service as in the window.
  auto services = std::make_unique<Services>(core, ini, QFileInfo(QString::fromStdString(ini)).absolutePath().toStdString());

  int status = 0;
  if (!core.start()) {
    std::fprintf(stderr, "%s\n", "没有可用串口！");
    status = 1;
  } else {
    const std::string started = "[" + time_of_day_text() + "] 开始采集：" + std::to_string(core.open_count) +
                                " 个串口，周期 " + std::to_string(core.poll_period) + " ms";
    view.log_line(utf8_to_gbk(started));
    if (log_files) log_files->add(utf8_to_gbk(started));
    app.exec();
  }
  core.close_ports();
  services.reset();
  core.set_line_sink(nullptr);
  core.release_devices();
  std::fflush(stdout);
  return status;
}

}  // namespace tgf
