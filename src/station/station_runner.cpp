#include "station_runner.h"

namespace tgf {

StationRunner::StationRunner(bool traffic) : thread_(std::make_unique<QThread>()), station_(new Station(traffic)) {
  thread_->setObjectName("station");
  station_->moveToThread(thread_.get());
  thread_->start();
}

StationRunner::~StationRunner() {
  // The station's timers and its listeners' hand-offs belong to its thread:
  // it is shut down and deleted there, before the thread ends.
  Station* s = station_;
  QMetaObject::invokeMethod(
      s,
      [s] {
        s->shutdown();
        delete s;
      },
      Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

}  // namespace tgf
