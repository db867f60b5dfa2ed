// FramePacer: the window paints at most once per frame of its screen. Values
// change hundreds of times a second at 256 meters; Qt would paint after each
// turn of the event loop that changed something, more often than any screen
// shows. Texts are set at once; only the painting waits for the frame.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

class QWidget;

class FramePacer : public QObject {
 public:
  // `now_ms` is the clock frames are measured by (milliseconds, never going
  // back); empty: a steady clock. A test passes its own to own the time.
  explicit FramePacer(QWidget* window, std::function<qint64()> now_ms = {});
  // One frame of the window's screen in ms (60 Hz when the screen does not say).
  int frame_ms() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void paint_now();
  qint64 since_paint() const;

  QWidget* window_;
  QElapsedTimer steady_;
  std::function<qint64()> now_ms_;
  qint64 painted_at_ = -1;  // by now_ms_; below 0: not yet
  QTimer due_;
  bool releasing_ = false;
};
