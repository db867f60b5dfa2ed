// The station's thread: makes the station there, runs its event loop, hands it
// the commands of a face and ends it in order. A face holds one runner and
// talks to nothing else below it.
#pragma once

#include <QEventLoop>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "station.h"

namespace tgf {

class StationRunner {
 public:
  explicit StationRunner(bool traffic);
  // Shuts the station down on its thread, then ends the thread.
  ~StationRunner();
  StationRunner(const StationRunner&) = delete;
  StationRunner& operator=(const StationRunner&) = delete;

  // Runs f(station) on the station's thread and returns what it returns, once
  // it has run. Commands are few and quick (a start, a save); the replies that
  // come meanwhile wait in the driver, not in the face.
  template <class F>
  auto call(F&& f) -> std::invoke_result_t<F&, Station&> {
    using R = std::invoke_result_t<F&, Station&>;
    if constexpr (std::is_void_v<R>) {
      run([&](Station& s) { f(s); });
    } else {
      std::optional<R> result;
      run([&](Station& s) { result.emplace(f(s)); });
      return std::move(*result);
    }
  }

  StationFeed& feed() { return station_->feed(); }
  // For what may be read from any thread (the history's queries).
  Station& station() { return *station_; }

 private:
  class Target;
  struct Task {
    std::function<void(Station&)> work;
    bool done = false;
  };
  // The hand-over is ours, under a mutex of our own, so that what one thread
  // wrote is seen by the other by the rules the thread checker knows.
  void run(std::function<void(Station&)> work);
  void run_waiting();

  // A thread of our own running an event loop, rather than a QThread: its
  // start and its end (a join) are then seen by the thread checker too.
  std::thread thread_;
  Station* station_ = nullptr;  // made and deleted on the station's thread
  Target* target_ = nullptr;    // lives on the station's thread
  QEventLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<Task*> waiting_;
};

}  // namespace tgf
