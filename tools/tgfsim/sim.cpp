// sim.cpp - the simulator's serving thread.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "pty.h"
#include "sim.h"

namespace tgfsim {

using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// One write scheduled on a meter's line: part of a reply, or unsolicited bytes.
struct Out {
  Clock::time_point due;
  std::vector<uint8_t> bytes;
  bool reply = false;       // part of a reply (not noise)
  bool reply_end = false;   // the reply's last part
};

// All the changing state of one meter; every access goes through Impl::mu.
struct Meter {
  MeterConfig cfg;
  Terminal term;
  std::string link;
  MeterStats stats;
  std::vector<Out> queue;  // sorted by due
  std::string rx;          // text request matching
  std::mt19937 rng;
  double total = 0;
  bool backed = false;  // the total's fall has happened
  double base_flow = 0;
  double flow = 0;
  double flow_at_s = 0;  // the profile's second of the last look
  Clock::time_point born;
  // When an absent meter is due to come back; max means never, or not away.
  Clock::time_point back_at = Clock::time_point::max();
  Clock::time_point next_vanish = Clock::time_point::max();
  Clock::time_point next_noise = Clock::time_point::max();
  // The worst lateness among the parts of the reply being sent; it is reset after each reply.
  microseconds reply_late{0};
  std::vector<uint8_t> sending;  // the reply being sent, for last_reply
};

// Ten bits a character (start, eight data, stop): 9600 baud gives 10,000,000 / 9600 = 1041 µs.
// baud must be above 0.
microseconds char_time(int baud) { return microseconds{10'000'000LL / baud}; }

}  // namespace

// Once reached, a step overrides a ramp; a negative step_at or ramp_to disables that change.
// Example: start 20, ramp_to 40, ramp_s 10, at 5 s gives 20 + 20 × 0.5 = 30, and from 10 s on it
// gives 40.
double profile_flow(const MeterConfig& m, double start_flow, double seconds) {
  if (m.step_at_s >= 0 && seconds >= m.step_at_s) return m.step_flow;
  if (m.ramp_to >= 0) {
    const double share = m.ramp_s > 0 ? std::clamp(seconds / m.ramp_s, 0.0, 1.0) : 1.0;
    return start_flow + (m.ramp_to - start_flow) * share;
  }
  return start_flow;
}

// mu guards meters and the flags; the serving thread holds it at all times except while waiting in
// ppoll.
struct Simulator::Impl {
  std::string dir;
  mutable std::mutex mu;
  std::map<int, Meter> meters;
  std::thread thread;
  int wake_fd = -1;
  bool running = false;
  bool stop_flag = false;

  // Raising the eventfd counter makes a pending ppoll return, so serve rebuilds its descriptor
  // list and deadline; the write's result is ignored on purpose.
  void wake() {
    const uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void attach(Meter& m) {
    // If linking fails, the terminal is closed so no descriptors are left behind, and the error
    // goes on to the caller.
    m.term = open_terminal();
    try {
      make_link(m.term.slave_path, m.link);
    } catch (...) {
      close_terminal(m.term);
      throw;
    }
  }

  void detach(Meter& m) {
    unlink(m.link.c_str());
    close_terminal(m.term);
    // Pending output is dropped, so nothing queued before an outage goes out after the meter
    // returns.
    m.queue.clear();
    m.rx.clear();
    m.sending.clear();
  }

  // The total integrates the flow since the last look (up to a stall); the
  // flow follows the profile and wanders.
  void advance(Meter& m, Clock::time_point now) {
    const double t0 = m.flow_at_s;
    // A profile_clock, when set, replaces the wall-clock seconds since the meter was born.
    const double t =
        m.cfg.profile_clock ? m.cfg.profile_clock() : std::chrono::duration<double>(now - m.born).count();
    const double counted_to = m.cfg.stall_at_s >= 0 ? std::min(t, m.cfg.stall_at_s) : t;
    // A rectangle step using the flow from the last look, in units per hour: a flow of 36 over 10
    // s adds 36 × 10 / 3600 = 0.1. After stall_at, counted_to stops at that second and nothing
    // more is added.
    if (counted_to > t0) m.total += m.flow * (counted_to - t0) / 3600.0;
    // Happens at most once, at the first look on or after back_at; the total never goes below 0.
    if (m.cfg.back_at_s >= 0 && !m.backed && t >= m.cfg.back_at_s) {
      m.total = std::max(0.0, m.total - m.cfg.back_by);
      m.backed = true;
    }
    m.flow_at_s = t;
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    // Bounded by ±flow_variation, because the sine and jitter weights add up to 1.
    const double wander = m.cfg.flow_variation * (0.7 * std::sin(t * 0.5) + 0.3 * jitter(m.rng));
    m.flow = std::max(0.0, profile_flow(m.cfg, m.base_flow, t) * (1.0 + wander));
  }

  void schedule(Meter& m, Out out) {
    // upper_bound places the part after others with an equal due time, so equal times keep their
    // order of arrival.
    auto at = std::upper_bound(m.queue.begin(), m.queue.end(), out.due,
                               [](Clock::time_point t, const Out& o) { return t < o.due; });
    m.queue.insert(at, std::move(out));
  }

  void answer(Meter& m, Clock::time_point now) {
    ++m.stats.requests;
    // A silent meter still counts the request; its total and flow stay frozen until it answers.
    if (m.cfg.fault == Fault::silent) return;
    advance(m, now);
    std::vector<uint8_t> reply =
        m.cfg.fixed_reply.empty() ? encode_reply(m.total, m.flow, decimals_for(m.cfg.full_scale)) : m.cfg.fixed_reply;
    // short keeps the first 7 bytes, and only of a longer reply.
    if (m.cfg.fault == Fault::short_reply && reply.size() > 7) reply.resize(7);
    if (m.cfg.fault == Fault::long_reply) {
      for (int i = 0; i < m.cfg.long_extra; ++i) reply.push_back(static_cast<uint8_t>(m.rng() & 0xFF));
    }
    // split cuts at half, e.g. 8 bytes into 4 + 4; otherwise split_at is the end and no pause is
    // added.
    const size_t split_at = m.cfg.fault == Fault::split ? reply.size() / 2 : reply.size();

    // A reply starts after the previous one has gone out.
    Clock::time_point t = now + milliseconds{m.cfg.delay_ms};
    // Chains after the last queued part, noise included, so replies never interleave.
    if (!m.queue.empty()) t = std::max(t, m.queue.back().due);
    const microseconds step = m.cfg.pace_baud > 0 ? char_time(m.cfg.pace_baud) : microseconds{0};
    std::vector<Out> parts;
    for (size_t i = 0; i < reply.size();) {
      if (i == split_at && i > 0) t += milliseconds{m.cfg.split_pause_ms};
      size_t n = 1;
      // Paced without whole, each part is one byte; otherwise each part runs to the split or the
      // end. Example: 8 bytes, 9600 baud, split gives eight one-byte parts 1041 µs apart, with
      // split_ms added before the fifth; with whole=1 it gives two four-byte parts.
      if (m.cfg.pace_baud == 0 || m.cfg.pace_whole) n = (i < split_at ? split_at : reply.size()) - i;
      Out o;
      // With whole, a part is due when its last byte would have finished: t + 4 × 1041 µs for four
      // bytes.
      o.due = m.cfg.pace_whole ? t + step * static_cast<long>(n) : t;
      o.bytes.assign(reply.begin() + static_cast<long>(i), reply.begin() + static_cast<long>(i + n));
      o.reply = true;
      parts.push_back(std::move(o));
      i += n;
      t += step * static_cast<long>(n);
    }
    // The reply always has at least one byte here: the encoded one has 8, short keeps 7, and an
    // empty fixed reply is replaced by the encoded one.
    parts.back().reply_end = true;
    for (auto& p : parts) schedule(m, std::move(p));
  }

  void on_request_bytes(Meter& m, const uint8_t* data, size_t n, Clock::time_point now) {
    // Each matching byte is its own request: "01 01" in one read gives two replies.
    if (m.cfg.address != 0) {
      for (size_t i = 0; i < n; ++i) {
        if (data[i] == m.cfg.address) answer(m, now);
      }
      return;
    }
    if (m.cfg.text.empty()) return;
    m.rx.append(reinterpret_cast<const char*>(data), n);
    // Text is consumed through each match, so "RDRD" answers twice, and text after a match stays
    // in rx for the next.
    for (size_t at; (at = m.rx.find(m.cfg.text)) != std::string::npos;) {
      m.rx.erase(0, at + m.cfg.text.size());
      answer(m, now);
    }
    // Caps the buffer at 4 × size + 64 bytes (72 for "RD") and keeps the last size bytes, enough
    // to hold a request split across reads.
    if (m.rx.size() > 4 * m.cfg.text.size() + 64) m.rx.erase(0, m.rx.size() - m.cfg.text.size());
  }

  void send_due(Meter& m, Clock::time_point now) {
    // master is -1 while the meter is away, so its queue waits; detach has already cleared it.
    while (!m.queue.empty() && m.queue.front().due <= now && m.term.master >= 0) {
      Out o = std::move(m.queue.front());
      m.queue.erase(m.queue.begin());
      const ssize_t w = ::write(m.term.master, o.bytes.data(), o.bytes.size());
      (void)w;  // a full queue (nobody reading) drops the bytes, as a line would
      // Noise is counted apart and leaves the reply being collected untouched.
      if (!o.reply) {
        m.stats.noise_bytes += o.bytes.size();
        continue;
      }
      const auto written = Clock::now();
      m.reply_late = std::max(m.reply_late, std::chrono::duration_cast<microseconds>(written - o.due));
      m.sending.insert(m.sending.end(), o.bytes.begin(), o.bytes.end());
      if (o.reply_end) {
        ++m.stats.replies;
        m.stats.last_reply = std::move(m.sending);
        m.stats.last_reply_end = written;
        m.stats.last_reply_late = m.reply_late;
        m.sending.clear();
        m.reply_late = microseconds{0};
      }
    }
  }

  // An outage of 0 or less keeps the meter away until come_back.
  void go_away(Meter& m, Clock::time_point now, milliseconds outage) {
    if (m.stats.away) return;
    detach(m);
    m.stats.away = true;
    m.back_at = outage.count() > 0 ? now + outage : Clock::time_point::max();
  }

  void return_now(Meter& m, Clock::time_point now) {
    if (!m.stats.away) return;
    try {
      attach(m);
    } catch (const std::exception&) {
      // The link could not be made again; back_at is pushed 200 ms ahead, so the loop retries.
      m.back_at = now + milliseconds{200};  // try again shortly
      return;
    }
    m.stats.away = false;
    ++m.stats.comebacks;
    m.back_at = Clock::time_point::max();
    // A vanishing meter starts a new period of presence, so outages repeat.
    if (m.cfg.fault == Fault::vanish) m.next_vanish = now + milliseconds{m.cfg.vanish_after_ms};
  }

  void timers(Meter& m, Clock::time_point now) {
    if (m.stats.away) {
      if (now >= m.back_at) return_now(m, now);
      return;
    }
    // Returns early, so noise due at the same moment waits for the next pass.
    if (now >= m.next_vanish) {
      m.next_vanish = Clock::time_point::max();
      go_away(m, now, milliseconds{m.cfg.vanish_for_ms});
      return;
    }
    if (now >= m.next_noise) {
      m.next_noise = now + milliseconds{m.cfg.noise_every_ms};
      Out o;
      o.due = now;
      // One to three random bytes, drawn from the meter's own generator.
      o.bytes.resize(1 + m.rng() % 3);
      for (auto& b : o.bytes) b = static_cast<uint8_t>(m.rng() & 0xFF);
      schedule(m, std::move(o));
    }
  }

  // The earliest deadline over all queues and timers; max makes serve wait in ppoll with no
  // timeout.
  Clock::time_point next_event() const {
    auto next = Clock::time_point::max();
    for (const auto& [port, m] : meters) {
      if (!m.queue.empty()) next = std::min(next, m.queue.front().due);
      next = std::min({next, m.back_at, m.next_vanish, m.next_noise});
    }
    return next;
  }

  void serve() {
    std::vector<pollfd> fds;
    std::vector<int> ports;
    uint8_t buf[512];
    std::unique_lock lk(mu);
    while (!stop_flag) {
      // Slot 0 is always the wake event; ports[i] gives the port for fds[i], with -1 for slot 0.
      fds.assign(1, pollfd{wake_fd, POLLIN, 0});
      ports.assign(1, -1);
      for (auto& [port, m] : meters) {
        if (m.term.master < 0) continue;
        fds.push_back(pollfd{m.term.master, POLLIN, 0});
        ports.push_back(port);
      }
      const auto next = next_event();
      lk.unlock();
      int r;
      if (next == Clock::time_point::max()) {
        r = ppoll(fds.data(), fds.size(), nullptr, nullptr);
      } else {
        // A deadline already past gives a zero timeout, so ppoll only checks and returns.
        const auto ns = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now()).count());
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        r = ppoll(fds.data(), fds.size(), &ts, nullptr);
      }
      lk.lock();
      if (stop_flag) break;
      const auto now = Clock::now();
      if (r > 0) {
        if (fds[0].revents & POLLIN) {
          uint64_t v;
          // The eventfd is non-blocking, so draining stops at EAGAIN and never stalls the loop.
          while (::read(wake_fd, &v, sizeof v) > 0) {
          }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
          if (!(fds[i].revents & POLLIN)) continue;
          auto it = meters.find(ports[i]);
          // Gone or recreated while we were waiting.
          if (it == meters.end() || it->second.term.master != fds[i].fd) continue;
          const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
          if (n > 0) on_request_bytes(it->second, buf, static_cast<size_t>(n), now);
        }
      }
      // Timers run before sending, so noise scheduled now goes out in the same pass.
      for (auto& [port, m] : meters) {
        timers(m, now);
        send_due(m, now);
      }
    }
  }
};

Simulator::Simulator(std::string port_dir) : impl_(std::make_unique<Impl>()) {
  impl_->dir = std::move(port_dir);
  // Non-blocking so that wake never blocks and the drain loop in serve ends.
  impl_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->wake_fd < 0) throw std::runtime_error("tgfsim: cannot create its wake-up event");
  // Two descriptors a meter, up to 256 meters, beside whatever the process holds.
  rlimit rl{};
  // Raises the soft limit to the hard one; if that fails, the old limit stays.
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

Simulator::~Simulator() {
  stop();
  close(impl_->wake_fd);
}

void Simulator::add(const MeterConfig& config) {
  if (config.port < 0 || config.port > 255) throw std::runtime_error("tgfsim: port outside 0..255");
  // The reply's integers are formed from these numbers; a NaN or infinity
  // there would be an undefined cast and a garbage total on the line.
  auto within = [](double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; };
  if (!within(config.full_scale, 0, kMaxFullScale) || config.full_scale <= 0)
    throw std::runtime_error("tgfsim: full scale must be above 0 and at most 1e9");
  if (!within(config.total, 0, kMaxTotal)) throw std::runtime_error("tgfsim: start total must be 0..1e12");
  if (!(config.flow < 0 || within(config.flow, 0, kMaxFlow)))  // below 0: half the full scale
    throw std::runtime_error("tgfsim: start flow must be 0..1e9");
  if (!within(config.flow_variation, 0, 1) || config.flow_variation >= 1)
    throw std::runtime_error("tgfsim: flow variation must be from 0 to below 1");
  // A change's moment below 0 means none; its flows and amounts have the same bounds as the start's.
  auto moment = [&](double s) { return std::isfinite(s) && s <= kMaxSeconds; };
  if (!moment(config.ramp_s) || config.ramp_s < 0 || !moment(config.step_at_s) || !moment(config.back_at_s) ||
      !moment(config.stall_at_s))
    throw std::runtime_error("tgfsim: a change's seconds must be 0..31622400");
  if (!(config.ramp_to < 0 || within(config.ramp_to, 0, kMaxFlow)) || !within(config.step_flow, 0, kMaxFlow))
    throw std::runtime_error("tgfsim: a ramp's or step's flow must be 0..1e9");
  if (!within(config.back_by, 0, kMaxTotal)) throw std::runtime_error("tgfsim: a fall of the total must be 0..1e12");
  std::lock_guard lk(impl_->mu);
  if (impl_->meters.count(config.port)) {
    throw std::runtime_error("tgfsim: com" + std::to_string(config.port) + " already has a meter");
  }
  Meter m;
  m.cfg = config;
  m.link = impl_->dir + "/com" + std::to_string(config.port);
  // A fixed seed per port, so a given port gives the same jitter, noise and extra bytes on every
  // run.
  m.rng.seed(static_cast<unsigned>(config.port) * 7919u + 17u);
  m.total = config.total;
  m.base_flow = config.flow >= 0 ? config.flow : config.full_scale / 2;
  m.flow = m.base_flow;
  m.born = Clock::now();
  if (config.fault == Fault::noise) m.next_noise = m.born + milliseconds{config.noise_every_ms};
  if (config.fault == Fault::vanish) m.next_vanish = m.born + milliseconds{config.vanish_after_ms};
  // Attached before insertion: if attach throws, the meter is never added and the port stays free.
  impl_->attach(m);
  impl_->meters.emplace(config.port, std::move(m));
  // Wakes the serving thread so it starts polling the new master at once.
  impl_->wake();
}

void Simulator::start() {
  std::lock_guard lk(impl_->mu);
  if (impl_->running) return;
  impl_->stop_flag = false;
  impl_->running = true;
  // The thread uses this, so the Simulator must outlive it; the destructor calls stop, which joins
  // it.
  impl_->thread = std::thread([this] { impl_->serve(); });
}

void Simulator::stop() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stop_flag = true;
    impl_->wake();
  }
  // Joined without holding mu, because serve must take the lock to see stop_flag.
  if (impl_->thread.joinable()) impl_->thread.join();
  std::lock_guard lk(impl_->mu);
  impl_->running = false;
  for (auto& [port, m] : impl_->meters) {
    // Meters that are away were detached when they left; detach also removes the comN link.
    if (!m.stats.away) impl_->detach(m);
  }
  // After stop, no meters remain; start again serves none until add.
  impl_->meters.clear();
}

MeterStats Simulator::stats(int port) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->meters.find(port);
  // An unknown port gives default stats.
  if (it == impl_->meters.end()) return {};
  MeterStats s = it->second.stats;
  s.line_baud = line_baud(it->second.term);
  return s;
}

// Takes no lock: dir is set only in the constructor. It also gives a path for ports that were
// never added.
std::string Simulator::link_path(int port) const { return impl_->dir + "/com" + std::to_string(port); }

void Simulator::vanish(int port, std::chrono::milliseconds outage) {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->meters.find(port);
  if (it == impl_->meters.end()) return;
  // go_away does nothing if the meter is already away, so the outage already running keeps its end
  // time.
  impl_->go_away(it->second, Clock::now(), outage);
  impl_->wake();
}

void Simulator::come_back(int port) {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->meters.find(port);
  if (it == impl_->meters.end()) return;
  impl_->return_now(it->second, Clock::now());
  impl_->wake();
}

void Simulator::inject(int port, const std::vector<uint8_t>& bytes) {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->meters.find(port);
  // An empty injection is ignored; injected bytes are not marked as a reply, so send_due counts
  // them as noise.
  if (it == impl_->meters.end() || bytes.empty()) return;
  Out o;
  o.due = Clock::now();
  o.bytes = bytes;
  impl_->schedule(it->second, std::move(o));
  impl_->wake();
}

}  // namespace tgfsim
