// The port list paints only the cells of the region being repainted, and what
// is on the screen is the same as with Qt's own delegate.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QHeaderView>
#include <QProxyStyle>
#include <QScreen>
#include <QTreeWidget>

#include "dirty_cells_delegate.h"
#include "qt_app.h"

namespace {
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>());

// Counts the cells a style is asked to draw.
class CellCount : public QProxyStyle {
 public:
  int cells = 0;
  void drawControl(ControlElement e, const QStyleOption* o, QPainter* p, const QWidget* w) const override {
    if (e == CE_ItemViewItem) ++const_cast<CellCount*>(this)->cells;
    QProxyStyle::drawControl(e, o, p, w);
  }
};

void settle(int ms = 100) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents();
}

// A list like the window's: six columns, grid lines drawn by a style sheet
// (unless a style of the test's own counts what is drawn: a style sheet would
// draw the cells itself).
std::unique_ptr<QTreeWidget> port_list(int rows, bool with_delegate, QStyle* style = nullptr) {
  auto list = std::make_unique<QTreeWidget>();
  list->setColumnCount(6);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  if (style)
    list->setStyle(style);
  else
    list->setStyleSheet("QTreeView::item { border-right: 1px solid #d8d8d8; border-bottom: 1px solid #d8d8d8; }");
  for (int r = 0; r < rows; ++r) {
    auto* item = new QTreeWidgetItem(list.get());
    item->setText(0, QString("com%1").arg(r));
    for (int c = 1; c < 6; ++c) item->setText(c, "0");
  }
  const int widths[6] = {60, 80, 80, 44, 60, 48};  // the window's, all in view
  for (int c = 0; c < 6; ++c) list->header()->resizeSection(c, widths[c]);
  if (with_delegate) new DirtyCellsDelegate(list.get());
  list->resize(400, 300);
  list->show();
  settle();
  return list;
}

TEST(DirtyCells, OnlyTheChangedCellsOfARowAreDrawn) {
  constexpr int rows = 10;  // all in view
  struct Case {
    bool with_delegate;
    int cells;
  } cases[] = {{false, 0}, {true, 0}};
  for (Case& c : cases) {
    CellCount* style = new CellCount;  // the list does not own its style
    auto list = port_list(rows, c.with_delegate, style);
    style->cells = 0;
    // Two counters apart, as a reply changes received bytes and loss: the
    // region is no longer one rectangle and the view draws whole rows.
    for (int r = 0; r < rows; ++r) {
      list->topLevelItem(r)->setText(1, QString::number(r + 8));
      list->topLevelItem(r)->setText(4, QString::number(r + 9));
    }
    settle(50);
    c.cells = style->cells;
    list.reset();
    delete style;
  }
  EXPECT_GE(cases[0].cells, rows * 6) << "Qt's own delegate draws whole rows";
  EXPECT_GE(cases[1].cells, rows * 2);
  EXPECT_LE(cases[1].cells, rows * 4) << "the two changed columns (once for each part of the region) and no other";
}

TEST(DirtyCells, TheScreenShowsWhatQtsOwnDelegateShows) {
  auto plain = port_list(30, false);
  auto fast = port_list(30, true);
  // Counters change row by row, the state of some rows, one row is selected
  // and the view scrolls: the screens must stay alike pixel for pixel.
  for (int step = 0; step < 40; ++step) {
    for (QTreeWidget* list : {plain.get(), fast.get()}) {
      QTreeWidgetItem* row = list->topLevelItem(step % 30);
      row->setText(1, QString::number(step * 7));
      row->setText(2, QString::number(step * 56));
      if (step % 9 == 0) row->setText(5, "poor");
      if (step == 12) list->setCurrentItem(row);
      if (step == 25) list->scrollToItem(list->topLevelItem(29));
    }
    QCoreApplication::processEvents();
  }
  settle(50);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage a = screen->grabWindow(plain->winId()).toImage();
  const QImage b = screen->grabWindow(fast->winId()).toImage();
  ASSERT_FALSE(a.isNull());
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "the screens differ";
  // And a picture of the list (as a grab) is painted whole.
  EXPECT_TRUE(plain->grab().toImage() == fast->grab().toImage());
}

}  // namespace
