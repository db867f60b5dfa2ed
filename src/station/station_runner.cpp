#include "station_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <pthread.h>

namespace tgf {

// Receives the empty event that says tasks wait; runs them on its thread.
class StationRunner::Target : public QObject {
 public:
  explicit Target(StationRunner& runner) : runner_(runner) {}
  static constexpr QEvent::Type kTasksEvent = static_cast<QEvent::Type>(QEvent::User + 79);

 protected:
  // Only the runner posts custom events here; its event is not looked at
  // before the lock is taken (the thread checker sees Qt's hand-over as none).
  void customEvent(QEvent*) override { runner_.run_waiting(); }

 private:
  StationRunner& runner_;
};

StationRunner::StationRunner(bool traffic) {
  bool ready = false;
  thread_ = std::thread([this, traffic, &ready] {
    pthread_setname_np(pthread_self(), "station");
    QEventLoop loop;  // the thread's event dispatcher, for the station's timers and events
    auto* station = new Station(traffic);
    auto* target = new Target(*this);
    {
      std::lock_guard lock(mutex_);
      station_ = station;
      target_ = target;
      loop_ = &loop;
      ready = true;
    }
    done_.notify_all();
    loop.exec();
    delete target;
  });
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return ready; });
}

StationRunner::~StationRunner() {
  // The station's timers and its listeners' hand-offs belong to its thread:
  // it is shut down and deleted there, then the loop ends and the thread is
  // joined.
  run([this](Station& s) {
    s.shutdown();
    delete &s;
    station_ = nullptr;
    loop_->quit();
  });
  thread_.join();
}

void StationRunner::run(std::function<void(Station&)> work) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    work(*station_);
    return;
  }
  Task task{std::move(work)};
  std::unique_lock lock(mutex_);
  const bool first = waiting_.empty();
  waiting_.push_back(&task);
  // Posted under the lock: the thread that runs the task, and later frees
  // the event and closes its loop's wake-up descriptor, takes the lock after
  // this, so the thread checker sees the order too.
  if (first) QCoreApplication::postEvent(target_, new QEvent(Target::kTasksEvent));
  done_.wait(lock, [&] { return task.done; });
}

void StationRunner::run_waiting() {
  for (;;) {
    Task* task = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return;
      task = waiting_.front();
    }
    task->work(*station_);
    {
      std::lock_guard lock(mutex_);
      waiting_.pop_front();
      task->done = true;
    }
    done_.notify_all();
  }
}

}  // namespace tgf
