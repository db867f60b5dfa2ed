#include "logview.h"

#include <QPainter>
#include <QScrollBar>

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
}

void LogView::append_line(const QString& line) {
  QScrollBar* sb = verticalScrollBar();
  const bool follow = sb->value() >= sb->maximum();
  lines_.push_back(line);
  if (static_cast<int>(lines_.size()) > capacity_) lines_.pop_front();
  update_scrollbar(follow);
  viewport()->update();
}

void LogView::clear_lines() {
  lines_.clear();
  update_scrollbar(true);
  viewport()->update();
}

QStringList LogView::lines() const {
  QStringList out;
  out.reserve(line_count());
  for (const QString& s : lines_) out.append(s);
  return out;
}

void LogView::set_capacity(int max_lines) {
  capacity_ = max_lines < 1 ? 1 : max_lines;
  while (static_cast<int>(lines_.size()) > capacity_) lines_.pop_front();
  update_scrollbar(true);
  viewport()->update();
}

int LogView::line_height() const { return fontMetrics().height(); }

void LogView::update_scrollbar(bool follow) {
  const int per_page = qMax(1, viewport()->height() / qMax(1, line_height()));
  QScrollBar* sb = verticalScrollBar();
  sb->setRange(0, qMax(0, line_count() - per_page));
  sb->setPageStep(per_page);
  sb->setSingleStep(1);
  if (follow) sb->setValue(sb->maximum());
}

void LogView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  update_scrollbar(verticalScrollBar()->value() >= verticalScrollBar()->maximum());
}

void LogView::keyPressEvent(QKeyEvent* e) { QAbstractScrollArea::keyPressEvent(e); }

void LogView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const int h = line_height();
  const int first = verticalScrollBar()->value();
  const int rows = viewport()->height() / qMax(1, h) + 1;
  p.setPen(palette().color(QPalette::Text));
  for (int r = 0; r < rows && first + r < line_count(); ++r) {
    p.drawText(QRect(2, r * h, viewport()->width() - 4, h), Qt::AlignLeft | Qt::AlignVCenter,
               lines_[static_cast<size_t>(first + r)]);
  }
}
