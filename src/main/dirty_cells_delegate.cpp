#include "dirty_cells_delegate.h"

#include <QAbstractItemView>
#include <QPaintEvent>
#include <QPainter>

DirtyCellsDelegate::DirtyCellsDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), viewport_(view->viewport()) {
  view->setItemDelegate(this);
  viewport_->installEventFilter(this);
}

bool DirtyCellsDelegate::eventFilter(QObject* watched, QEvent* event) {
  // Seen before the view paints. A painter on the viewport exists only inside
  // its paint event, so the region is the one of the painting under way.
  if (watched == viewport_ && event->type() == QEvent::Paint)
    painting_ = static_cast<QPaintEvent*>(event)->region();
  return false;
}

void DirtyCellsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // A style draws a cell's grid lines inside its rectangle.
  // Pictures of cells (a drag, a grab into an image) are painted whole.
  if (painter->device() == viewport_ && !painting_.intersects(option.rect)) return;
  QStyledItemDelegate::paint(painter, option, index);
}
