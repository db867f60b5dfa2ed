#include "headless.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "acquisition.h"
#include "config_paths.h"
#include "gbk.h"
#include "services.h"
#include "settings.h"

namespace tgf {

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: the event loop reads the pipe.
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe[1], &byte, 1);
}

// The traffic log as UTF-8 lines on standard output; the start-up status on
// standard error, where a service manager's journal keeps it apart.
class StdoutView : public AcquisitionView {
 public:
  void log_line(const std::string& gbk) override {
    const std::string line = gbk_to_utf8(gbk);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  void status_changed(int panel, const std::string& gbk) override {
    if (panel == 0) std::fprintf(stderr, "%s\n", gbk_to_utf8(gbk).c_str());
  }
};

}  // namespace

int run_headless(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString exe = QCoreApplication::applicationFilePath();
  const std::string ini = config_file_path(exe, ".ini").toStdString();
  const std::string cfg = config_file_path(exe, ".cfg").toStdString();

  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("tgfmon: pipe");
    return 1;
  }
  QSocketNotifier quit_notifier(g_signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(&quit_notifier, &QSocketNotifier::activated, &app, [] {
    char buf[16];
    while (read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  // Lines go out in blocks; a timer pushes them out so that a reader sees them
  // within a fraction of a second even when the meters are few.
  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  QTimer flusher;
  QObject::connect(&flusher, &QTimer::timeout, [] { std::fflush(stdout); });
  flusher.start(200);

  StdoutView view;
  Acquisition core(&view);
  const AcquisitionSettings s = read_acquisition_settings(ini);
  for (const std::string& line : s.fallbacks) view.log_line(utf8_to_gbk(line));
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
    app.exec();
  }
  core.close_ports();
  services.reset();
  core.release_devices();
  std::fflush(stdout);
  for (int& fd : g_signal_pipe) {
    close(fd);
    fd = -1;
  }
  return status;
}

}  // namespace tgf
