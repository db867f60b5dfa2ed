/*
 * Turns the given signals into calls on the thread that built the object: the handler writes the
 * signal number as one byte into a process-wide non-blocking pipe, and a socket notifier on the
 * read end drains it in the event loop. The pipe is made once and shared by every instance, and
 * the destructor restores default handling but leaves the pipe open.
 */
#include "quit_signals.h"

#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace tgf {

namespace {

// One pipe for the process: a signal handler can reach nothing else safely.
int g_pipe[2] = {-1, -1};

void on_signal(int sig) {
  // write() may change errno, and the interrupted code must see its own value again.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  // The pipe is non-blocking, so when it is full the byte is dropped instead of the handler
  // hanging.
  [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::initializer_list<int> which, std::function<void(int)> on_signal_fn,
                         std::string* error)
    : on_signal_(std::move(on_signal_fn)), signals_(which) {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("无法创建信号管道：") + std::strerror(errno);
    return;
  }
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    unsigned char buf[16];
    ssize_t n;
    int last = 0;
    while ((n = read(g_pipe[0], buf, sizeof buf)) > 0) last = buf[n - 1];
    // Signals that arrived together become a single call, with the number read last.
    if (last && on_signal_) on_signal_(last);
  });
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART makes system calls the signal interrupted resume rather than fail with EINTR.
  sa.sa_flags = SA_RESTART;
  for (int s : signals_) sigaction(s, &sa, nullptr);
}

QuitSignals::~QuitSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int s : signals_) sigaction(s, &sa, nullptr);
}

}  // namespace tgf
