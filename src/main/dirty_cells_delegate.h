// DirtyCellsDelegate: paints an item view's cell only when the cell lies in
// the region being repainted. A tree view draws every column of a row whose
// region is dirty, and at hundreds of replies a second most of a port row's
// cells (name, errors, state) have not changed while its counters have; their
// pixels would be clipped away anyway, but laying out their text is not.
#pragma once

#include <QRegion>
#include <QStyledItemDelegate>

class QAbstractItemView;

class DirtyCellsDelegate : public QStyledItemDelegate {
 public:
  // Becomes `view`'s item delegate and follows its viewport's paint events.
  explicit DirtyCellsDelegate(QAbstractItemView* view);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* viewport_;
  QRegion painting_;  // the region of the viewport's latest paint event, its coordinates
};
