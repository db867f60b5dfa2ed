/*
 * The subscriber wakes the plant from its own thread by posting a custom event under wake_mutex_.
 * The event is handled on the plant's thread, where drain takes the waiting batch and applies it
 * to the views with the current steady time. The views get a port sink only when the feed wants
 * ports.
 */
#include "station_plant.h"

#include <QCoreApplication>
#include <QEvent>

#include "station_feed.h"

namespace tgf {
namespace {
constexpr QEvent::Type kPlantEvent = static_cast<QEvent::Type>(QEvent::User + 78);
}

StationPlant::StationPlant(Options o, QObject* parent)
    : QObject(parent),
      views_(PlantViews::Sinks{
          o.feed && o.feed->wants_ports()
              ? std::function<void(const PortView&)>([feed = o.feed](const PortView& v) { feed->remote_changed(v); })
                 : std::function<void(const PortView&)>(),
          o.line, o.history, {}, {}}) {
  subscriber_ = std::make_unique<PlantSubscriber>(
      std::move(o.settings), std::move(o.own_prefix), std::move(o.log_any_thread),
      [this] {
        // Posted under the lock the station takes before it looks at the
        // event, so that the thread checker sees the hand-over.
        std::lock_guard lock(wake_mutex_);
        QCoreApplication::postEvent(this, new QEvent(kPlantEvent));
      },
      o.subscriber);
}

StationPlant::~StationPlant() { subscriber_->stop(); }

// Taking and releasing wake_mutex_ first orders this handler after the wake lambda's unlock, which
// the thread checker needs.
void StationPlant::customEvent(QEvent* e) {
  { std::lock_guard lock(wake_mutex_); }
  if (e->type() == kPlantEvent) drain();
}

void StationPlant::drain() { views_.apply(subscriber_->take(), std::chrono::steady_clock::now()); }

}  // namespace tgf
