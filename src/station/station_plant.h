// The plant's wiring on the station's thread: the subscriber's messages,
// taken in batches when it wakes the station, go to the plant views, which
// feed the face, the history and the log.
#pragma once

#include <QObject>
#include <memory>
#include <mutex>
#include <string>

#include "plant_settings.h"
#include "plant_subscriber.h"
#include "plant_views.h"

namespace tgf {

class StationFeed;

class StationPlant : public QObject {
 public:
  struct Options {
    PlantSettings settings;
    std::string own_prefix;  // this PC's [mqtt] topic; empty when it does not publish
    // Views go to it when its face paints ports (asked once, here).
    StationFeed* feed = nullptr;
    history::HistoryStore* history = nullptr;  // null: history off
    LogSink log_any_thread;                    // the subscriber's lines
    LogSink line;                              // a line on this thread (the station's log)
    PlantSubscriberOptions subscriber;
  };
  // Made on the station's thread, which its batches are handled on.
  explicit StationPlant(Options o, QObject* parent = nullptr);
  ~StationPlant() override;  // the subscriber stops before anything it wakes goes

  void start() { subscriber_->start(); }
  // Handles what waits now (tests call it too).
  void drain();

  PlantViews& views() { return views_; }
  PlantSubscriber& subscriber() { return *subscriber_; }

 protected:
  void customEvent(QEvent* e) override;

 private:
  std::mutex wake_mutex_;
  PlantViews views_;
  std::unique_ptr<PlantSubscriber> subscriber_;
};

}  // namespace tgf
