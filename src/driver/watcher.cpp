// watcher.cpp - the one thread that waits on every open port, decides when a
// block is complete and calls the application back.
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "driver.h"

namespace pcomm {

Clock::time_point Driver::next_deadline() const {
  auto next = Clock::time_point::max();
  for (const auto& p : ports_) {
    if (!p) continue;
    if (!p->fd) {
      next = std::min(next, p->retry_at);
    } else if (!p->arriving.empty()) {
      next = std::min(next, p->last_growth + p->gap);
    }
  }
  return next;
}

bool Driver::drain(Port& p, Clock::time_point now) {
  uint8_t buf[512];
  for (;;) {
    const ssize_t r = ::read(p.fd->fd, buf, sizeof buf);
    if (r > 0) {
      p.arriving.insert(p.arriving.end(), buf, buf + r);
      p.last_growth = now;
      if (p.arriving.size() >= max_block) p.finish_block();
      // A short read took all the terminal held: asking again would only
      // say so (EAGAIN) at the cost of a system call a reply. Later bytes
      // make the descriptor readable again.
      if (static_cast<size_t>(r) < sizeof buf) return true;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // End of file on a tty is a hang-up; any other failure (EIO) an unplug.
    park(p, now);
    return false;
  }
}

void Driver::on_event(uint64_t key, uint32_t events, Clock::time_point now) {
  const auto& p = ports_[key & 0xFF];
  if (!p || p->key != key || !p->fd) return;  // closed or reopened since
  if (events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
    park(*p, now);
    return;
  }
  if (events & EPOLLIN) drain(*p, now);
}

void Driver::check_quiet(Clock::time_point now, std::vector<std::shared_ptr<Port>>& due) {
  for (const auto& p : ports_) {
    if (!p) continue;
    if (!p->fd) {
      if (now >= p->retry_at) try_reopen(*p, now);
      continue;
    }
    if (!p->arriving.empty() && now >= p->last_growth + p->gap) p->finish_block();
    if (p->due()) {
      p->announced = true;
      due.push_back(p);
    }
  }
}

bool Driver::take_ready(Clock::time_point now) {
  // Events are fetched only here, under the lock, by whichever thread asks:
  // none can sit fetched but unhandled in another thread's hands. The
  // descriptors are edge-triggered: what this wait reports is handled now or
  // never reported again.
  epoll_event ready[64];
  bool took = false;
  int n;
  do {
    do {
      n = epoll_wait(epoll_fd_, ready, 64, 0);
    } while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.u64 == wake_key) {
        // Only the watcher empties its wake-up event; for anyone else it
        // stays set (level-triggered) and still wakes the watcher.
        uint64_t count;
        if (on_watcher())
          while (::read(wake_fd_, &count, sizeof count) > 0) {
          }
        continue;
      }
      took = true;
      on_event(ready[i].data.u64, ready[i].events, now);
    }
  } while (n == 64);
  return took;
}

void Driver::deliver(Lock& lk, std::vector<std::shared_ptr<Port>>& due) {
  for (auto& p : due) {
    // Closed, disarmed or already read while earlier callbacks ran.
    if (stop_ || ports_[static_cast<size_t>(p->number)] != p) continue;
    if (!p->notify || !p->callback || !p->announced) continue;
    const pcomm_callback cb = p->callback;
    calling_ = p->number;
    lk.unlock();
    cb(p->number);
    lk.lock();
    calling_ = -1;
    cv_.notify_all();
  }
  due.clear();
}

namespace {
timespec to_timespec(std::chrono::nanoseconds ns) {
  return {static_cast<time_t>(ns.count() / 1000000000), static_cast<long>(ns.count() % 1000000000)};
}
}  // namespace

void Driver::run() {
  pthread_setname_np(pthread_self(), "pcomm-watch");
  std::vector<std::shared_ptr<Port>> due;
  bool took_bytes = false;
  Lock lk(mu_);
  while (!stop_) {
    if (took_bytes) {
      // On a busy set of ports replies come every few microseconds: a wake
      // and a task switch for each would cost more than the reply. After a
      // wake that took bytes the thread rests a moment, so that the next
      // look finds many at once. Bytes are stamped when taken, never before
      // they came: a block ends at most the rest late, never early.
      lk.unlock();
      const timespec until = to_timespec(std::chrono::duration_cast<std::chrono::nanoseconds>(
          (Clock::now() + batch_rest).time_since_epoch()));
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
      }
      lk.lock();
      if (stop_) break;
    }
    const auto deadline = next_deadline();
    sleeping_until_ = deadline;
    lk.unlock();

    // Waits until the set has an event (it is fetched under the lock below)
    // or the next block's gap runs out. Frame gaps are a few milliseconds: a
    // millisecond timeout would round them up by as much as a third.
    pollfd pfd{epoll_fd_, POLLIN, 0};
    if (deadline == Clock::time_point::max()) {
      (void)ppoll(&pfd, 1, nullptr, nullptr);
    } else {
      const auto wait = std::max(Clock::duration::zero(), deadline - Clock::now());
      const timespec ts = to_timespec(std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
      (void)ppoll(&pfd, 1, &ts, nullptr);
    }

    lk.lock();
    sleeping_until_ = Clock::time_point::min();
    if (stop_) break;
    const auto now = Clock::now();
    took_bytes = take_ready(now);
    check_quiet(now, due);
    deliver(lk, due);
  }
}

}  // namespace pcomm
