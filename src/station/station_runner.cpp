#include "station_runner.h"

#include <QCoreApplication>
#include <QEvent>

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

StationRunner::StationRunner(bool traffic)
    : thread_(std::make_unique<QThread>()), station_(new Station(traffic)), target_(new Target(*this)) {
  thread_->setObjectName("station");
  station_->moveToThread(thread_.get());
  target_->moveToThread(thread_.get());
  // Commands are posted only once the thread's event loop exists, and that
  // is told under our lock too.
  bool ready = false;
  QObject::connect(
      thread_.get(), &QThread::started, thread_.get(),
      [this, &ready] {
        std::lock_guard lock(mutex_);
        ready = true;
        done_.notify_all();
      },
      Qt::DirectConnection);
  thread_->start();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return ready; });
}

StationRunner::~StationRunner() {
  // The station's timers and its listeners' hand-offs belong to its thread:
  // it is shut down and deleted there, before the thread ends.
  run([this](Station& s) {
    s.shutdown();
    delete &s;
    station_ = nullptr;
    // It is running this: it goes once its event is over (a thread that
    // ends deletes what waits to be deleted).
    target_->deleteLater();
  });
  thread_->quit();
  thread_->wait();
}

void StationRunner::run(std::function<void(Station&)> work) {
  if (QThread::currentThread() == thread_.get()) {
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
