// FramePacer: the window paints at most once per frame of its screen. Values
// change hundreds of times a second at 256 meters; Qt would paint after each
// turn of the event loop that changed something, more often than any screen
// shows. Texts are set at once; only the painting waits for the frame.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

class FramePacer : public QObject {
 public:
  explicit FramePacer(QWidget* window);
  // One frame of the window's screen in ms (60 Hz when the screen does not say).
  int frame_ms() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void paint_now();

  QWidget* window_;
  QElapsedTimer since_paint_;
  QTimer due_;
  bool releasing_ = false;
};
