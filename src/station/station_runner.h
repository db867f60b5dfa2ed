// The station's thread: makes the station there, runs its event loop, hands it
// the commands of a face and ends it in order. A face holds one runner and
// talks to nothing else below it.
#pragma once

#include <QMetaObject>
#include <QThread>
#include <memory>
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
    Station& s = *station_;
    if (QThread::currentThread() == thread_.get()) return f(s);
    if constexpr (std::is_void_v<R>) {
      QMetaObject::invokeMethod(station_, [&] { f(s); }, Qt::BlockingQueuedConnection);
    } else {
      std::optional<R> result;
      QMetaObject::invokeMethod(station_, [&] { result.emplace(f(s)); }, Qt::BlockingQueuedConnection);
      return std::move(*result);
    }
  }

  StationFeed& feed() { return station_->feed(); }
  // For what may be read from any thread (the history's queries).
  Station& station() { return *station_; }

 private:
  std::unique_ptr<QThread> thread_;
  Station* station_;  // made here, moved to the thread, deleted on it
};

}  // namespace tgf
