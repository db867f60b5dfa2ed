#include "frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

FramePacer::FramePacer(QWidget* window) : QObject(window), window_(window) {
  due_.setSingleShot(true);
  due_.setTimerType(Qt::PreciseTimer);
  connect(&due_, &QTimer::timeout, this, &FramePacer::paint_now);
  window_->installEventFilter(this);
}

int FramePacer::frame_ms() const {
  const QScreen* screen = window_->screen();
  const double hz = screen ? screen->refreshRate() : 0;
  // Whole milliseconds, rounded down: never slower than the screen.
  return hz >= 1 ? std::clamp(static_cast<int>(std::floor(1000.0 / hz)), 1, 100) : 16;
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event) {
  // Qt asks the window to paint what is dirty with an update request; the
  // request held back stays the one pending, and everything that changes
  // meanwhile is painted with it.
  if (watched != window_ || event->type() != QEvent::UpdateRequest || releasing_) return false;
  const int frame = frame_ms();
  if (!since_paint_.isValid() || since_paint_.elapsed() >= frame) {
    since_paint_.start();
    return false;
  }
  if (!due_.isActive()) due_.start(static_cast<int>(std::max<qint64>(1, frame - since_paint_.elapsed())));
  return true;
}

void FramePacer::paint_now() {
  // Frames are counted from their start: a pass that takes a while to paint
  // does not stretch the frame.
  since_paint_.start();
  releasing_ = true;
  QEvent request(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(window_, &request);
  releasing_ = false;
}
