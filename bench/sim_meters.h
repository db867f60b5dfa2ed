// What the benchmarks share: simulated meters spread over several simulator
// threads, a sampler of the simulator's own lateness, and readings of this
// process from /proc.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim.h"

namespace bench {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// The driver's inter-frame gap at a line speed: 3.5 characters, 2..100 ms.
inline double gap_ms(int baud) { return std::clamp(35000.0 / baud, 2.0, 100.0); }

// The simulated meters, spread over several simulators: one simulator serves
// all its meters from one thread, and 256 meters paced byte by byte are more
// than one thread keeps in time on a shared machine.
class Meters {
 public:
  Meters(const std::string& port_dir, int threads) {
    for (int i = 0; i < threads; ++i) sims_.push_back(std::make_unique<tgfsim::Simulator>(port_dir));
  }
  void add(const tgfsim::MeterConfig& m) { of(m.port).add(m); }
  void start() {
    for (auto& s : sims_) s->start();
  }
  void stop() {
    for (auto& s : sims_) s->stop();
  }
  tgfsim::MeterStats stats(int port) const { return of(port).stats(port); }

 private:
  tgfsim::Simulator& of(int port) const { return *sims_[static_cast<size_t>(port) % sims_.size()]; }
  std::vector<std::unique_ptr<tgfsim::Simulator>> sims_;
};

// Follows each meter's reply count and the pacing lateness of its last reply
// from a thread of its own, so that the measured program's clock holds none of it.
class LatenessSampler {
 public:
  LatenessSampler(const Meters& sim, int meters, int baud, int every_ms)
      : sim_(sim), seen_(static_cast<size_t>(meters), 0),
        slack_(std::chrono::microseconds{static_cast<long long>(gap_ms(baud) * 1000 - 1e7 / baud)}),
        thread_([this, every_ms] {
          while (!stop_) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds{every_ms});
          }
          sample();
        }) {}
  ~LatenessSampler() { finish(); }
  // Replies the simulator paced later than the frame gap allows.
  unsigned long long finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return late_;
  }

 private:
  void sample() {
    for (size_t p = 0; p < seen_.size(); ++p) {
      const tgfsim::MeterStats st = sim_.stats(static_cast<int>(p));
      if (st.replies == seen_[p]) continue;
      // A reply queued behind a late one goes out late too.
      if (st.last_reply_late >= slack_) late_ += st.replies - seen_[p];
      seen_[p] = st.replies;
    }
  }

  const Meters& sim_;
  std::vector<uint64_t> seen_;
  std::chrono::microseconds slack_;
  unsigned long long late_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench
