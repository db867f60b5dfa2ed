// A store in a scratch folder with a clock the test sets, its log lines
// collected, and helpers that play the acquisition's calls.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "history_store.h"

namespace tgf::history::testing {

// 2026-12-12T06:00:00Z, 14:00 in Shanghai.
constexpr std::int64_t kBase = 1797055200;

inline Clock::time_point at_ms(std::int64_t ms) { return Clock::time_point(std::chrono::milliseconds(ms)); }
inline Clock::time_point at(double s) { return at_ms(std::llround(s * 1000)); }

// Local days and offsets in the tests are Shanghai's (+08:00, no daylight saving).
inline void use_shanghai_time() {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
}

class HistoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    use_shanghai_time();
    char tmpl[] = "/tmp/tgf_history_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder_ = tmpl;
  }
  void TearDown() override {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  HistoryOptions options() {
    HistoryOptions o;
    o.folder = folder_;
    o.log = [this](const std::string& line) {
      std::lock_guard lk(log_mutex_);
      log_.push_back(line);
    };
    o.clock = [this] { return at_ms(now_ms_.load()); };
    // The worker wakes only when the test flushes: every step is deterministic.
    o.tick = std::chrono::hours(1);
    return o;
  }
  HistoryStore& start(HistoryOptions o) {
    store_ = std::make_unique<HistoryStore>(std::move(o));
    return *store_;
  }
  HistoryStore& start() { return start(options()); }

  void set_now(double s) { now_ms_ = std::llround(s * 1000); }
  std::vector<std::string> log() {
    std::lock_guard lk(log_mutex_);
    return log_;
  }
  std::string db_path() const { return folder_ + "/" + HistoryStore::kFileName; }

  void reading(int port, double s, double flow, double total, const std::string& name = "1#进水",
               const std::string& unit = "M3/h") {
    Reading r;
    r.time = at(s);
    r.port = port;
    r.name = name;
    r.unit = unit;
    r.flow = flow;
    r.total = total;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.5f", total);
    r.total_text = std::isnan(total) ? "1A3.45678" : buf;
    store_->on_reading(r);
  }
  void request(int port, double s) { store_->on_request(port, at(s)); }
  void state(int port, double s, PortState st, const std::string& name = "1#进水") {
    store_->on_port_state({at(s), port, name, st});
  }

  std::string folder_;
  std::unique_ptr<HistoryStore> store_;
  std::atomic<std::int64_t> now_ms_{kBase * 1000};
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

}  // namespace tgf::history::testing
