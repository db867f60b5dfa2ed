#include "driver.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "last_error.h"
#include "names.h"

namespace pcomm {

Descriptor::~Descriptor() { close_device(fd); }

void Port::clear_input() {
  arriving.clear();
  blocks.clear();
  queued_bytes = 0;
  front_taken = 0;
  announced = false;
}

void Port::finish_block() {
  if (arriving.empty()) return;
  queued_bytes += arriving.size();
  blocks.push_back(std::move(arriving));
  arriving = {};
  // Keep the front block when the application was told of it or has begun
  // reading it; the next oldest goes instead.
  while (queued_bytes > max_queued && blocks.size() > 1) {
    const auto oldest = (announced || front_taken > 0) ? blocks.begin() + 1 : blocks.begin();
    queued_bytes -= oldest->size();
    blocks.erase(oldest);
  }
}

void Port::drop_front() {
  if (blocks.empty()) return;
  queued_bytes -= blocks.front().size();
  blocks.pop_front();
  front_taken = 0;
  announced = false;
}

Driver& Driver::instance() {
  static Driver driver;
  return driver;
}

Driver::~Driver() {
  Lock lk(mu_);
  for (auto& p : ports_) {
    if (p) {
      p->callback = nullptr;
      p->notify = false;
    }
  }
  if (state_ != State::stopped && thread_.joinable()) {
    if (on_watcher()) {
      // exit() from inside a callback: the thread cannot join itself.
      thread_.detach();
      return;
    }
    stop_ = true;
    wake();
    std::thread t = std::move(thread_);
    lk.unlock();
    t.join();
    lk.lock();
  }
  for (auto& p : ports_) p.reset();
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::shared_ptr<Port> Driver::find(int port, int* code) {
  if (port < 0 || port >= static_cast<int>(ports_.size())) {
    *code = fail(PCOMM_E_BADPORT, "port number " + std::to_string(port) + " outside 0..255");
    return nullptr;
  }
  auto p = ports_[static_cast<size_t>(port)];
  if (!p) *code = fail(PCOMM_E_BADPORT, "com" + std::to_string(port) + " is not open");
  return p;
}

void Driver::wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

void Driver::wait_callback_done(Lock& lk, int port) {
  // From inside the callback itself the wait would never end; the callback
  // returning is the end of that call anyway.
  if (on_watcher()) return;
  cv_.wait(lk, [&] { return calling_ != port; });
}

int Driver::ensure_watcher(Lock& lk) {
  for (;;) {
    if (state_ == State::running) return 0;
    if (state_ == State::stopping) {
      if (on_watcher()) {
        // The last port closed and a new one opened inside one callback.
        stop_ = false;
        state_ = State::running;
        return 0;
      }
      if (joining_) {
        cv_.wait(lk);
        continue;
      }
      if (calling_ >= 0) {
        // The callback that closed the last port may still open one and keep
        // the thread going; joining it now could wait for ever.
        cv_.wait(lk, [&] { return calling_ < 0; });
        continue;
      }
      // It stopped itself (last close from inside a callback); collect it.
      joining_ = true;
      join_watcher(lk);
      continue;
    }
    if (epoll_fd_ < 0) {
      epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
      if (epoll_fd_ < 0) return fail(PCOMM_E_SYS, "create the watcher's epoll set", errno);
    }
    if (wake_fd_ < 0) {
      wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake_fd_ < 0) return fail(PCOMM_E_SYS, "create the watcher's wake-up event", errno);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = wake_key;
      if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) {
        const int err = errno;
        ::close(wake_fd_);
        wake_fd_ = -1;
        return fail(PCOMM_E_SYS, "watch the wake-up event", err);
      }
    }
    stop_ = false;
    try {
      thread_ = std::thread(&Driver::run, this);
    } catch (const std::system_error& e) {
      return fail(PCOMM_E_SYS, std::string("start the watcher thread: ") + e.what());
    }
    watcher_id_ = thread_.get_id();
    state_ = State::running;
    return 0;
  }
}

void Driver::stop_watcher(Lock& lk) {
  if (state_ != State::running) return;
  if (on_watcher()) {
    // Closed from inside a callback: the loop ends when the callback returns;
    // the next open or the library's unloading joins the thread.
    stop_ = true;
    state_ = State::stopping;
    return;
  }
  cv_.wait(lk, [&] { return calling_ < 0; });
  if (open_count_ != 0 || state_ != State::running) return;
  stop_ = true;
  state_ = State::stopping;
  joining_ = true;
  wake();
  join_watcher(lk);
}

void Driver::join_watcher(Lock& lk) {
  // The lock is let go while joining: the thread may still need it to finish.
  std::thread t = std::move(thread_);
  lk.unlock();
  t.join();
  lk.lock();
  joining_ = false;
  watcher_id_ = {};
  state_ = State::stopped;
  cv_.notify_all();
}

void Driver::watch(Port& p) {
  p.key = (next_key_++ << 8) | static_cast<uint64_t>(p.number);
  epoll_event ev{};
  // Edge-triggered: every arrival of bytes is an event even while earlier
  // bytes still wait unread, which is what the quiet-line timing needs.
  ev.events = EPOLLIN | EPOLLET | EPOLLRDHUP;
  ev.data.u64 = p.key;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, p.fd->fd, &ev);
}

void Driver::park(Port& p, Clock::time_point now) {
  if (!p.fd) return;
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, p.fd->fd, nullptr);
  // Let go at once: an unplugged adapter's number is only free again for
  // the kernel when every descriptor of it is closed.
  p.fd.reset();
  // What came before the device went is no answer to anything asked after.
  p.clear_input();
  p.retry_at = now + retry_interval;
}

int Driver::holder(dev_t rdev, const Port* self) const {
  for (const auto& other : ports_) {
    if (other && other.get() != self && other->fd && other->info.rdev == rdev) return other->number;
  }
  return -1;
}

void Driver::try_reopen(Port& p, Clock::time_point now) {
  DeviceInfo info;
  const int fd =
      open_device(p.path.path, p.path.console_list, p.line, &info, [&](dev_t rdev) { return holder(rdev, &p); }, false);
  if (fd < 0) {
    p.retry_at = now + retry_interval;
    return;
  }
  p.fd = std::make_shared<const Descriptor>(fd);
  p.info = info;
  p.update_gap();
  p.clear_input();
  watch(p);
}

int Driver::open(int port) {
  begin_open(port);
  return end_open(open_port(port));
}

int Driver::open_port(int port) {
  if (port < 0 || port >= static_cast<int>(ports_.size())) {
    return fail(PCOMM_E_BADPORT, "port number " + std::to_string(port) + " outside 0..255");
  }
  std::string why;
  std::optional<Distrust> distrust;
  auto path = resolve_port(port, &why, &distrust);
  if (distrust) {
    auto& d = open_details();
    d.trust_problem = distrust->problem;
    d.trust_place = distrust->place;
    set_field(d.trust_path, distrust->path);
    set_field(d.owner, user_name(distrust->owner));
    d.mode = distrust->mode;
    return fail(PCOMM_E_UNTRUSTED, why);
  }
  if (!path) return fail(PCOMM_E_NOPORT, why);

  Lock lk(mu_);
  if (ports_[static_cast<size_t>(port)]) {
    open_details().holder_port = port;
    return fail(PCOMM_E_BUSY, "com" + std::to_string(port) + " is already open");
  }
  if (!limit_raised_) {
    // Up to 256 ports plus what the program holds itself.
    limit_raised_ = true;
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
  }

  auto p = std::make_shared<Port>();
  p->number = port;
  p->path = *path;
  DeviceInfo info;
  const int fd = open_device(p->path.path, p->path.console_list, p->line, &info,
                             [&](dev_t rdev) { return holder(rdev, nullptr); });
  if (fd < 0) return fd;
  p->fd = std::make_shared<const Descriptor>(fd);
  p->info = info;
  p->update_gap();

  if (const int r = ensure_watcher(lk); r != 0) return r;
  // ensure_watcher may have let go of the lock while collecting an old thread.
  if (ports_[static_cast<size_t>(port)]) {
    open_details().holder_port = port;
    return fail(PCOMM_E_BUSY, "com" + std::to_string(port) + " is already open");
  }
  if (const int other = holder(info.rdev, nullptr); other >= 0) {
    open_details().holder_port = other;
    return fail(PCOMM_E_BUSY, p->path.path + " is already open as com" + std::to_string(other));
  }
  ports_[static_cast<size_t>(port)] = p;
  ++open_count_;
  watch(*p);
  return 0;
}

int Driver::set_line(int port, int baud_code, int mode) {
  const auto line = decode_line(baud_code, mode);
  Lock lk(mu_);
  int code = 0;
  auto p = find(port, &code);
  if (!p) return code;
  if (!line) {
    return fail(PCOMM_E_BADARG, "com" + std::to_string(port) + ": unknown baud code " + std::to_string(baud_code) +
                                    " or mode word 0x" + [mode] {
                                      char b[16];
                                      snprintf(b, sizeof b, "%02X", static_cast<unsigned>(mode));
                                      return std::string(b);
                                    }());
  }
  if (!p->fd) {
    // Kept for the reopen when the device comes back.
    p->line = *line;
    p->update_gap();
    return fail(PCOMM_E_GONE, "com" + std::to_string(port) + ": device away; settings kept for its return");
  }
  if (const int r = apply_line(p->fd->fd, p->path.path, *line); r != 0) return r;
  p->line = *line;
  p->update_gap();
  return 0;
}

int Driver::set_callback(int port, pcomm_callback cb, int arg) {
  Lock lk(mu_);
  int code = 0;
  auto p = find(port, &code);
  if (!p) return code;
  if (arg < 0) return fail(PCOMM_E_BADARG, "com" + std::to_string(port) + ": negative notification mode");
  const bool was_armed = p->notify;
  p->callback = cb;
  p->notify = cb != nullptr && arg != 0;
  if (!p->notify) {
    wait_callback_done(lk, port);
    return 0;
  }
  // A block that completed while nobody listened is announced now; one
  // already announced to the armed port waits for its read.
  if (!was_armed && p->front_taken == 0) p->announced = false;
  if (p->due()) wake();
  return 0;
}

int Driver::set_timeouts(int port, int total_ms, int interval_ms) {
  Lock lk(mu_);
  int code = 0;
  auto p = find(port, &code);
  if (!p) return code;
  if (total_ms < 0 || interval_ms < 0) {
    return fail(PCOMM_E_BADARG, "com" + std::to_string(port) + ": negative timeout");
  }
  p->total_ms = total_ms;
  p->interval_ms = interval_ms;
  p->update_gap();
  return 0;
}

int Driver::read(int port, char* buf, int size) {
  Lock lk(mu_);
  int code = 0;
  auto p = find(port, &code);
  if (!p) return code;
  if (size < 0 || (!buf && size > 0)) return fail(PCOMM_E_BADARG, "com" + std::to_string(port) + ": bad read buffer");
  if (!p->fd) return fail(PCOMM_E_GONE, "com" + std::to_string(port) + ": device " + p->path.path + " is away");
  if (size == 0 || p->blocks.empty()) return 0;
  // One block a read: a reply that came after it is announced and read on
  // its own instead of being glued to this one.
  const auto& block = p->blocks.front();
  const size_t n = std::min(static_cast<size_t>(size), block.size() - p->front_taken);
  std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(p->front_taken), n, buf);
  p->front_taken += n;
  if (p->front_taken == block.size()) {
    p->drop_front();
    if (p->due()) wake();
  }
  return static_cast<int>(n);
}

int Driver::write(int port, const char* buf, int count) {
  std::shared_ptr<Port> p;
  std::shared_ptr<const Descriptor> fd;
  int total_ms = 0;
  {
    Lock lk(mu_);
    int code = 0;
    p = find(port, &code);
    if (!p) return code;
    if (count < 0 || (!buf && count > 0)) return fail(PCOMM_E_BADARG, "com" + std::to_string(port) + ": bad write buffer");
    if (!p->fd) return fail(PCOMM_E_GONE, "com" + std::to_string(port) + ": device " + p->path.path + " is away");
    // A write opens a new exchange on the line: whatever came in before it
    // belongs to the earlier one and ends its block here, so an answer to
    // this write can never be glued to it, however late the watcher runs.
    // The look is at every descriptor (one epoll_wait, in place of a read of
    // this port): it takes other ports' bytes on the way too.
    if (count > 0) {
      const auto now = Clock::now();
      if (take_ready(now) && sleeping_until_ > next_deadline()) {
        wake();  // bytes of other ports were taken: their gaps need the watcher
      }
      if (!p->fd) {
        wake();  // the watcher now waits for the device to come back
        return fail(PCOMM_E_GONE, "write " + p->path.path + ": device hung up");
      }
      if (!p->arriving.empty()) {
        p->finish_block();
        if (p->due()) wake();
      }
    }
    fd = p->fd;
    total_ms = p->total_ms;
  }
  std::lock_guard wl(p->write_mu);
  const auto deadline = Clock::now() + std::chrono::milliseconds(total_ms);
  int done = 0;
  while (done < count) {
    const ssize_t w = ::write(fd->fd, buf + done, static_cast<size_t>(count - done));
    if (w > 0) {
      done += static_cast<int>(w);
      continue;
    }
    const int err = errno;
    if (w < 0 && err == EINTR) continue;
    if (w < 0 && err != EAGAIN) {
      if (done > 0) return done;
      return fail(err == EIO ? PCOMM_E_GONE : PCOMM_E_SYS, "write " + p->path.path, err);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{fd->fd, POLLOUT, 0};
    const int r = poll(&pfd, 1, static_cast<int>(left));
    if (r < 0 && errno != EINTR) return done > 0 ? done : fail(PCOMM_E_SYS, "wait to write " + p->path.path, errno);
    if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      return done > 0 ? done : fail(PCOMM_E_GONE, "write " + p->path.path + ": device hung up");
    }
  }
  if (done == 0 && count > 0) {
    return fail(PCOMM_E_TIMEOUT, "write " + p->path.path + ": the line took nothing within " +
                                     std::to_string(total_ms) + " ms");
  }
  return done;
}

int Driver::flush(int port, int selector) {
  Lock lk(mu_);
  int code = 0;
  auto p = find(port, &code);
  if (!p) return code;
  if (selector != 0 && selector != 1) {
    return fail(PCOMM_E_BADARG, "com" + std::to_string(port) + ": unknown flush selector " + std::to_string(selector));
  }
  if (!p->fd) return fail(PCOMM_E_GONE, "com" + std::to_string(port) + ": device " + p->path.path + " is away");
  if (selector == 1) return 0;  // the request stays queued for the line

  // Drop only what is left of the block the read took from (a reply longer
  // than the read). Later blocks are kept whole for their own reads, also
  // one announced before this flush came.
  if (p->front_taken == 0) return 0;
  p->drop_front();
  if (p->due()) wake();
  return 0;
}

int Driver::status(int port) {
  if (port < 0 || port >= static_cast<int>(ports_.size())) return PCOMM_E_BADPORT;
  Lock lk(mu_);
  const auto& p = ports_[static_cast<size_t>(port)];
  if (!p) return PCOMM_E_BADPORT;
  return p->fd ? PCOMM_OK : PCOMM_E_GONE;
}

int Driver::close(int port) {
  Lock lk(mu_);
  int code = 0;
  auto p = find(port, &code);
  if (!p) return code;
  ports_[static_cast<size_t>(port)].reset();
  --open_count_;
  p->callback = nullptr;
  p->notify = false;
  if (p->fd) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, p->fd->fd, nullptr);
    p->fd.reset();
  }
  wait_callback_done(lk, port);
  if (open_count_ == 0) stop_watcher(lk);
  return 0;
}

}  // namespace pcomm
