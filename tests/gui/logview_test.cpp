#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "logview.h"
#include "qt_app.h"

namespace {
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>());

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
  QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, QPoint(10, h / 2));
  QTest::mouseClick(log.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(10, h + h / 2));
  EXPECT_EQ(log.selected_text(), "line 1\nline 2");
  QApplication::clipboard()->clear();
  QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "line 1\nline 2");
  QTest::keyClick(&log, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(log.selected_text(), "line 1\nline 2\nline 3");
}
