/*
 * Tests the LogView log box from outside: lines go in through append_line, set_capacity drops the
 * oldest beyond the cap, and lines, line, selected_text and the row and visible-line queries read
 * the result back. A selection is held by line index and must follow its lines while old ones are
 * dropped; mouse clicks, Shift-click, Ctrl+C and Ctrl+A on the viewport drive it. Long lines wrap
 * into rows of row_height measured against the viewport width, and are measured again when the
 * width or font changes. The view follows the newest line at the bottom unless scrolled back, and
 * appending must not queue an event per line.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "logview.h"
#include "qt_app.h"

namespace {
// Registers the shared Qt application environment, so every test here can build widgets.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>());

// Both ends are included: numbered(8, 12) is the five lines a capacity of 5 keeps from twelve
// appends.
QStringList numbered(int from, int to) {
  QStringList out;
  for (int i = from; i <= to; ++i) out << QString("line %1").arg(i);
  return out;
}
}  // namespace

TEST(LogView, KeepsTheNewestLinesInOrderUpToItsCap) {
  LogView log;
  log.set_capacity(5);
  for (const QString& l : numbered(1, 12)) log.append_line(l);
  EXPECT_EQ(log.lines(), numbered(8, 12));
  log.clear_lines();
  EXPECT_EQ(log.line_count(), 0);
  log.append_line("after clear");
  EXPECT_EQ(log.lines(), QStringList({"after clear"}));
}

TEST(LogView, SelectionStaysOnItsLinesWhileOldLinesAreDropped) {
  LogView log;
  log.set_capacity(5);
  for (const QString& l : numbered(1, 5)) log.append_line(l);
  log.select_lines(3, 1);  // either direction
  EXPECT_EQ(log.selected_text(), "line 2\nline 3\nline 4");
  log.append_line("line 6");  // line 1 goes
  EXPECT_EQ(log.selected_text(), "line 2\nline 3\nline 4");
  log.append_line("line 7");  // line 2 goes: the rest of the selection stays
  EXPECT_EQ(log.selected_text(), "line 3\nline 4");
  log.append_line("line 8");
  log.append_line("line 9");
  EXPECT_EQ(log.selected_text(), "");
  EXPECT_EQ(log.selection_first(), -1);
}

TEST(LogView, ClickShiftClickAndCopyPutTheLinesOnTheClipboard) {
  LogView log;
  log.resize(300, 200);
  log.show();
  for (const QString& l : numbered(1, 3)) log.append_line(l);
  const int h = log.fontMetrics().height();
  // h / 2 is the middle of the first row and h + h / 2 the middle of the second, so each click
  // lands on one line.
  QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, QPoint(10, h / 2));
  QTest::mouseClick(log.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(10, h + h / 2));
  EXPECT_EQ(log.selected_text(), "line 1\nline 2");
  QApplication::clipboard()->clear();
  QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "line 1\nline 2");
  QTest::keyClick(&log, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(log.selected_text(), "line 1\nline 2\nline 3");
}

namespace {

// A bad 16-byte block as the receive path logs it: too long for the log box.
const QString kLongLine =
    "[14:03:27]:com3 <--00 00 12 34 56 78 D2 04 00 00 12 34 56 78 D2 04 00 00 12 34 56 78 D2 04 ";

// Counts the events delivered to a widget and its children.
class EventCounter : public QObject {
 public:
  // The filter sits on the whole application so that events sent to the view's children are seen
  // too; the destructor takes it off so later tests are not counted.
  explicit EventCounter(QObject* root) : root_(root) { qApp->installEventFilter(this); }
  ~EventCounter() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* receiver, QEvent*) override {
    // Walks up the parent chain so each event to the view or any descendant counts once.
    for (QObject* o = receiver; o; o = o->parent())
      if (o == root_) {
        ++count;
        break;
      }
    return false;
  }

 private:
  QObject* root_;
};

// Whether any pixel in the band of rows [top, top + height) differs from the
// background.
bool has_ink(const QImage& image, int top, int height) {
  // The background is sampled near the bottom-right corner, where no text reaches in these tests.
  const QRgb background = image.pixel(image.width() - 3, image.height() - 2);
  for (int y = top; y < std::min(image.height(), top + height); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != background) return true;
  return false;
}

}  // namespace

TEST(LogView, ALongLineWrapsIntoRowsThatHoldAllOfItAndSelectsAndCopiesWhole) {
  LogView log;
  log.resize(220, 200);
  log.show();
  log.append_line("short");
  log.append_line(kLongLine);
  log.append_line("after");
  QCoreApplication::processEvents();

  const int h = log.row_height();
  const int width = log.viewport()->width();
  const int advance = log.fontMetrics().horizontalAdvance(kLongLine);
  ASSERT_GT(advance, width) << "the view must be narrower than the line";
  // Index 1 is kLongLine, between "short" and "after".
  const int rows = log.line_rows(1);
  EXPECT_EQ(log.line_rows(0), 1);
  // The lower bound is the ceiling of advance / width: an advance of 500 in a width of 200 needs
  // at least 3 rows, and the upper bound allows 4.
  EXPECT_GE(rows, (advance + width - 1) / width);  // room for every character
  EXPECT_LE(rows, advance / width + 2);

  // Each row of the long line is painted, and the next line comes below them.
  const QImage image = log.viewport()->grab().toImage();
  // Row 0 holds "short", so the long line's rows start at y = h.
  for (int r = 0; r < rows; ++r) EXPECT_TRUE(has_ink(image, (1 + r) * h, h)) << "row " << r;
  EXPECT_TRUE(has_ink(image, (1 + rows) * h, h));
  // The row below "after" must be blank: nothing is drawn past the last line.
  EXPECT_FALSE(has_ink(image, (2 + rows) * h, h));

  // A click on its last row selects the line; a copy gives it whole.
  QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, QPoint(10, rows * h + h / 2));
  // The long line's last row spans rows * h to (rows + 1) * h, so this click hits it.
  EXPECT_EQ(log.selection_first(), 1);
  QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, QPoint(10, (1 + rows) * h + h / 2));
  EXPECT_EQ(log.selection_first(), 2);
  // Shift-click back on the long line's first row extends the selection from "after" upwards, and
  // the copy gives both lines in order.
  QTest::mouseClick(log.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(10, h + h / 2));
  QApplication::clipboard()->clear();
  QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), kLongLine + "\nafter");

  // Wide enough, it is one row again.
  log.resize(advance + 100, 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(log.line_rows(1), 1);
}

TEST(LogView, ALineIsMeasuredAnewWhenTheFontGrows) {
  LogView log;
  log.resize(300, 200);
  log.show();
  const QString line = "[14:03:27]:com3 <--00 00 12 34 56";
  log.append_line(line);
  QCoreApplication::processEvents();
  ASSERT_LT(log.fontMetrics().horizontalAdvance(line), log.viewport()->width() - 4);
  ASSERT_EQ(log.line_rows(0), 1);

  QFont big = log.font();
  big.setPointSizeF(big.pointSizeF() * 3);
  log.setFont(big);
  QCoreApplication::processEvents();
  ASSERT_GT(log.fontMetrics().horizontalAdvance(line), log.viewport()->width());
  EXPECT_GT(log.line_rows(0), 1);
  // With one line that now wraps, the last visible line is still that one.
  EXPECT_EQ(log.last_visible_line(), 0);
}

TEST(LogView, TheNewestWrappedLineIsShownWholeAtTheBottom) {
  LogView log;
  log.resize(220, 150);
  log.show();
  for (int i = 0; i < 200; ++i) log.append_line(i % 3 ? QString("line %1").arg(i) : kLongLine + QString::number(i));
  log.append_line(kLongLine + "last");
  QCoreApplication::processEvents();
  const int last = log.line_count() - 1;
  ASSERT_EQ(log.last_visible_line(), last);
  int height = 0;
  // Adds up the height of each visible line down to the newest; if it exceeded the viewport, the
  // newest line would be cut off.
  for (int i = log.first_visible_line(); i <= last; ++i) height += log.line_rows(i) * log.row_height();
  EXPECT_LE(height, log.viewport()->height());
  EXPECT_EQ(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
}

TEST(LogView, AppendingQueuesNoEventPerLineAndTheViewThenShowsTheNewest) {
  LogView log;
  log.resize(300, 200);
  log.show();
  QCoreApplication::processEvents();
  const QStringList lines = numbered(1, 10000);
  EventCounter events(&log);
  for (const QString& l : lines) log.append_line(l);
  QCoreApplication::processEvents();
  // Ten thousand appends against a bound of 50 leaves room for a few repaints but none per line.
  EXPECT_LT(events.count, 50) << "events for 10,000 appends";
  EXPECT_EQ(log.line_count(), 10000);
  EXPECT_EQ(log.last_visible_line(), 9999);
  EXPECT_EQ(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
  // The scroll bar counts lines, so at the bottom its maximum is the first visible line's index.
  EXPECT_EQ(log.verticalScrollBar()->maximum(), log.first_visible_line());
}

TEST(LogView, AViewScrolledBackStaysOnItsLinesWhileOldLinesAreDropped) {
  LogView log;
  log.resize(300, 100);
  log.show();
  log.set_capacity(50);
  for (const QString& l : numbered(1, 50)) log.append_line(l);
  QCoreApplication::processEvents();
  log.verticalScrollBar()->setValue(10);  // as the user's scrolling does
  ASSERT_EQ(log.line(log.first_visible_line()), "line 11");
  for (const QString& l : numbered(51, 55)) log.append_line(l);
  QCoreApplication::processEvents();
  EXPECT_EQ(log.line(log.first_visible_line()), "line 11");
  // Back at the bottom, it follows the newest line again.
  log.verticalScrollBar()->setValue(log.verticalScrollBar()->maximum());
  log.append_line("line 56");
  QCoreApplication::processEvents();
  EXPECT_EQ(log.last_visible_line(), log.line_count() - 1);
}
