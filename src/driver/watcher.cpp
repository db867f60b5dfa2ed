// watcher.cpp - the one thread that waits on every open port, decides when a
// block is complete and calls the application back.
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
  // Bytes may have come since the wait returned (the thread may have been
  // held up after it); they extend their block. One look at every descriptor
  // at once takes them, instead of a read on each port whose gap ran out.
  for (const auto& p : ports_) {
    if (p && p->fd && !p->arriving.empty() && now >= p->last_growth + p->gap) {
      take_late_bytes(now);
      break;
    }
  }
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

void Driver::take_late_bytes(Clock::time_point now) {
  // The descriptors are edge-triggered: what this wait reports is handled
  // here, as the main wait would, or it would never be reported again.
  epoll_event ready[64];
  int n;
  do {
    do {
      n = epoll_wait(epoll_fd_, ready, 64, 0);
    } while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.u64 == wake_key) {
        uint64_t count;
        while (::read(wake_fd_, &count, sizeof count) > 0) {
        }
        continue;
      }
      on_event(ready[i].data.u64, ready[i].events, now);
    }
  } while (n == 64);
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

void Driver::run() {
  pthread_setname_np(pthread_self(), "pcomm-watch");
  std::vector<epoll_event> events(64);
  std::vector<std::shared_ptr<Port>> due;
  bool pwait2 = true;
  bool took_bytes = false;
  Lock lk(mu_);
  while (!stop_) {
    lk.unlock();
    if (took_bytes) {
      // On a busy set of ports replies come every few microseconds: a wake
      // and a task switch for each would cost more than the reply. After a
      // wake that took bytes the thread rests a moment, so that the next
      // wait finds many at once. Bytes are stamped when taken, never before
      // they came: a block ends at most the rest late, never early.
      const auto until = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             (Clock::now() + batch_rest).time_since_epoch())
                             .count();
      timespec ts{static_cast<time_t>(until / 1000000000), static_cast<long>(until % 1000000000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
    }
    lk.lock();
    if (stop_) break;
    const auto deadline = next_deadline();
    lk.unlock();

    int n;
    const auto now = Clock::now();
    if (deadline == Clock::time_point::max()) {
      n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), -1);
    } else {
      const auto wait = std::max(Clock::duration::zero(), deadline - now);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      n = -1;
      errno = ENOSYS;
      if (pwait2) {
        // Frame gaps are a few milliseconds: a millisecond timeout would round
        // them up by as much as a third.
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        n = epoll_pwait2(epoll_fd_, events.data(), static_cast<int>(events.size()), &ts, nullptr);
        // Older kernels say ENOSYS; sandboxes that do not know the call say
        // EPERM. Either way it returned at once, and retrying would spin.
        if (n < 0 && errno != EINTR) pwait2 = false;
      }
      if (!pwait2) {
        const int ms = static_cast<int>((ns + 999999) / 1000000);
        n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), ms);
      }
    }

    lk.lock();
    if (stop_) break;
    const auto after = Clock::now();
    took_bytes = false;
    for (int i = 0; i < n; ++i) {
      if (events[static_cast<size_t>(i)].data.u64 == wake_key) {
        uint64_t count;
        while (::read(wake_fd_, &count, sizeof count) > 0) {
        }
        continue;
      }
      took_bytes = true;
      on_event(events[static_cast<size_t>(i)].data.u64, events[static_cast<size_t>(i)].events, after);
    }
    check_quiet(after, due);
    deliver(lk, due);
  }
}

}  // namespace pcomm
