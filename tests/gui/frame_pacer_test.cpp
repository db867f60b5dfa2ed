// The window paints at most once a frame however often its texts change, and
// the last change is on the screen one frame later.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

#include "frame_pacer.h"
#include "qt_app.h"
#include "qt_wait.h"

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

// The pacer's clock: the test moves it; nothing else does.
struct ManualClock {
  qint64 now = 0;
  std::function<qint64()> fn() {
    return [this] { return now; };
  }
};

constexpr int kTurns = 300;

// Shows the window and lets its first paint happen.
void show_and_settle(QWidget& window, PaintWatch& watch) {
  window.show();
  ASSERT_TRUE(wait_until_events([&] { return watch.paints > 0; }, 10000)) << "the window never painted";
}

// Changes the label's text once every turn of the event loop, as replies do,
// while the clock moves 1 ms a turn; then lets one more frame pass on the
// clock and waits for the last text to be painted. Returns the paints during
// the changes.
int change_often(QWidget& window, QLabel& label, PaintWatch& watch, ManualClock& clock, int frame) {
  show_and_settle(window, watch);
  clock.now += 1000;
  watch.paints = 0;
  for (int i = 1; i <= kTurns; ++i) {
    ++clock.now;
    label.setText(QString("%1").arg(i, 5, 10, QChar('0')));  // one width: no relayout
    QCoreApplication::processEvents();
  }
  const int paints = watch.paints;
  clock.now += frame;
  const QString last = QString("%1").arg(kTurns, 5, 10, QChar('0'));
  EXPECT_TRUE(wait_until_events([&] { return watch.painted == last; }, 10000))
      << "the last text was never painted: " << watch.painted.toStdString();
  return paints;
}

TEST(FramePacer, PaintsAtMostOnceAFrameAndTheLastTextAFrameLater) {
  ManualClock clock;
  // Without the pacer Qt paints after every turn that changed the label: the
  // baseline shows the test's turns are many more than its frames.
  {
    QWidget window;
    auto* label = new QLabel("0", &window);
    (new QVBoxLayout(&window))->addWidget(label);
    PaintWatch watch(label);
    const int paints = change_often(window, *label, watch, clock, 16);
    ASSERT_GT(paints, 2 * (kTurns / 16 + 2)) << "turns too few to tell paced from unpaced";
  }
  QWidget window;
  auto* label = new QLabel("0", &window);
  (new QVBoxLayout(&window))->addWidget(label);
  auto* pacer = new FramePacer(&window, clock.fn());
  PaintWatch watch(label);
  const int frame = pacer->frame_ms();
  const int paints = change_often(window, *label, watch, clock, frame);
  // One paint at the first change, then at most one per frame of the clock.
  EXPECT_LE(paints, kTurns / frame + 1) << kTurns << " ms, frame " << frame << " ms";
  EXPECT_GE(paints, 1);
}

TEST(FramePacer, ARepaintAskedWhileAFrameIsDueStillComes) {
  ManualClock clock;
  QWidget window;
  auto* label = new QLabel("0", &window);
  (new QVBoxLayout(&window))->addWidget(label);
  auto* pacer = new FramePacer(&window, clock.fn());
  PaintWatch watch(label);
  show_and_settle(window, watch);
  clock.now += 1000;
  label->setText("a");
  ASSERT_TRUE(wait_until_events([&] { return watch.painted == "a"; }, 10000));
  // The second change falls inside the frame of the first: held while the
  // clock stands, however long the loop turns ...
  ++clock.now;
  label->setText("b");
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  EXPECT_EQ(watch.painted, "a") << "painted twice within one frame";
  // ... and painted when that frame ends, with no further event.
  clock.now += pacer->frame_ms();
  EXPECT_TRUE(wait_until_events([&] { return watch.painted == "b"; }, 10000)) << watch.painted.toStdString();
}

}  // namespace
