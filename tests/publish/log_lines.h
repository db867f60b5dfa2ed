// The log of a publisher or server under test, filled from its own thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt_settings.h"

namespace tgf::test {

// Collects every line a sink delivers and lets a test count lines or wait for one; every access
// goes through mu_, so the publisher's thread and the test thread can use it at the same time.
class LogLines {
 public:
  // The returned sink holds this object's address, so the LogLines must outlive every user of the
  // sink; each line wakes all waiters.
  LogSink sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
      cv_.notify_all();
    };
  }
  bool wait_for(const std::string& part, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    // The predicate form checks again after each wake-up and returns true at once if a matching
    // line is already there; it returns false only after the timeout.
    return cv_.wait_for(lock, timeout, [&] { return count_locked(part) > 0; });
  }
  int count(const std::string& part) const {
    std::lock_guard lock(mu_);
    return count_locked(part);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::string all() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  // Counts the lines that contain part anywhere; the caller must already hold mu_.
  int count_locked(const std::string& part) const {
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace tgf::test
