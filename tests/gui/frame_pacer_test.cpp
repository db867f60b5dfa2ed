// The window paints at most once a frame however often its texts change, and
// the last change is on the screen one frame later.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "frame_pacer.h"
#include "qt_app.h"

namespace {
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>());

// Counts the label's paints and remembers the text of the last one.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QLabel* l) : label_(l) { l->installEventFilter(this); }
  int paints = 0;
  QString painted;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++paints;
      painted = label_->text();
    }
    return false;
  }

 private:
  QLabel* label_;
};

struct Burst {
  int paints;
  qint64 ms;
};

// Changes the label's text once every turn of the event loop for 300 ms, as
// replies do; then lets one frame and a little pass. Returns the changes made.
Burst change_often(QWidget& window, QLabel& label, PaintWatch& watch, int& changes) {
  window.show();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 100) QCoreApplication::processEvents();
  watch.paints = 0;
  QElapsedTimer t;
  t.start();
  changes = 0;
  while (t.elapsed() < 300) {
    const int i = ++changes;
    label.setText(QString("%1").arg(i, 5, 10, QChar('0')));  // one width: no relayout
    QCoreApplication::processEvents();
  }
  const qint64 ms = t.elapsed();
  const int paints = watch.paints;
  QElapsedTimer tail;
  tail.start();
  while (tail.elapsed() < 60) QCoreApplication::processEvents();
  return {paints, ms};
}

TEST(FramePacer, PaintsAtMostOnceAFrameAndTheLastTextAFrameLater) {
  int changes = 0;
  // Without the pacer Qt paints after every turn that changed the label: the
  // baseline shows the test's turns are many more than its frames.
  {
    QWidget window;
    auto* label = new QLabel("0", &window);
    (new QVBoxLayout(&window))->addWidget(label);
    PaintWatch watch(label);
    const Burst r = change_often(window, *label, watch, changes);
    ASSERT_GT(r.paints, 2 * (r.ms / 16 + 3)) << "turns too slow to tell paced from unpaced";
  }
  QWidget window;
  auto* label = new QLabel("0", &window);
  (new QVBoxLayout(&window))->addWidget(label);
  auto* pacer = new FramePacer(&window);
  PaintWatch watch(label);
  const Burst r = change_often(window, *label, watch, changes);
  const int frame = pacer->frame_ms();
  EXPECT_LE(r.paints, r.ms / frame + 3) << r.ms << " ms, frame " << frame << " ms";
  EXPECT_GE(r.paints, 1) << changes << " changes";
  EXPECT_EQ(watch.painted, QString("%1").arg(changes, 5, 10, QChar('0')));  // nothing held back for good
}

TEST(FramePacer, ARepaintAskedWhileAFrameIsDueStillComes) {
  QWidget window;
  auto* label = new QLabel("0", &window);
  (new QVBoxLayout(&window))->addWidget(label);
  new FramePacer(&window);
  PaintWatch watch(label);
  window.show();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 100) QCoreApplication::processEvents();
  // Two changes in quick succession: the second falls inside the frame of the
  // first and must be painted when that frame ends, with no further event.
  label->setText("a");
  QCoreApplication::processEvents();
  label->setText("b");
  QCoreApplication::processEvents();
  QElapsedTimer t;
  t.start();
  while (watch.painted != "b" && t.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(watch.painted, "b");
  EXPECT_LT(t.elapsed(), 200);
}

}  // namespace
