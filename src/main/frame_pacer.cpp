#include "frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

FramePacer::FramePacer(QWidget* window, std::function<qint64()> now_ms)
    : QObject(window), window_(window), now_ms_(std::move(now_ms)) {
  if (!now_ms_) {
    steady_.start();
    now_ms_ = [this] { return steady_.elapsed(); };
  }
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

qint64 FramePacer::since_paint() const { return painted_at_ < 0 ? -1 : now_ms_() - painted_at_; }

bool FramePacer::eventFilter(QObject* watched, QEvent* event) {
  // Qt asks the window to paint what is dirty with an update request; the
  // request held back stays the one pending, and everything that changes
  // meanwhile is painted with it.
  if (watched != window_ || event->type() != QEvent::UpdateRequest || releasing_) return false;
  const int frame = frame_ms();
  const qint64 since = since_paint();
  if (since < 0 || since >= frame) {
    painted_at_ = now_ms_();
    return false;
  }
  if (!due_.isActive()) due_.start(static_cast<int>(std::max<qint64>(1, frame - since)));
  return true;
}

void FramePacer::paint_now() {
  // A timer may wake a little before the frame's end by the pacer's clock:
  // then it waits for the rest rather than paint twice in one frame.
  const qint64 since = since_paint();
  const int frame = frame_ms();
  if (since >= 0 && since < frame) {
    due_.start(static_cast<int>(std::max<qint64>(1, frame - since)));
    return;
  }
  // Frames are counted from their start: a pass that takes a while to paint
  // does not stretch the frame.
  painted_at_ = now_ms_();
  releasing_ = true;
  QEvent request(QEvent::UpdateRequest);
  QCoreApplication::sendEvent(window_, &request);
  releasing_ = false;
}
