#include "logview.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
}

void LogView::append_line(const QString& line) {
  QScrollBar* sb = verticalScrollBar();
  const bool follow = sb->value() >= sb->maximum();
  lines_.push_back(line);
  if (static_cast<int>(lines_.size()) > capacity_) {
    lines_.pop_front();
    ++dropped_;
  }
  update_scrollbar(follow);
  viewport()->update();
}

void LogView::clear_lines() {
  dropped_ += static_cast<long long>(lines_.size());
  lines_.clear();
  anchor_ = cursor_ = -1;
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
  while (static_cast<int>(lines_.size()) > capacity_) {
    lines_.pop_front();
    ++dropped_;
  }
  update_scrollbar(true);
  viewport()->update();
}

void LogView::select_lines(int first, int last) {
  if (first < 0 || last < 0 || line_count() == 0) {
    anchor_ = cursor_ = -1;
  } else {
    anchor_ = dropped_ + std::min(first, line_count() - 1);
    cursor_ = dropped_ + std::min(last, line_count() - 1);
  }
  viewport()->update();
}

void LogView::select_all() { select_lines(0, line_count() - 1); }

int LogView::selection_first() const {
  if (anchor_ < 0) return -1;
  const long long first = std::max(std::min(anchor_, cursor_), dropped_) - dropped_;
  return first < line_count() && std::max(anchor_, cursor_) >= dropped_ ? static_cast<int>(first) : -1;
}

int LogView::selection_last() const {
  if (selection_first() < 0) return -1;
  return static_cast<int>(std::min<long long>(std::max(anchor_, cursor_) - dropped_, line_count() - 1));
}

QString LogView::selected_text() const {
  const int first = selection_first();
  if (first < 0) return {};
  QStringList out;
  for (int i = first; i <= selection_last(); ++i) out << lines_[static_cast<size_t>(i)];
  return out.join('\n');
}

void LogView::copy() const {
  const QString text = selected_text();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

int LogView::line_height() const { return fontMetrics().height(); }

int LogView::line_at(int y) const {
  const int i = verticalScrollBar()->value() + std::max(0, y) / std::max(1, line_height());
  return std::clamp(i, 0, std::max(0, line_count() - 1));
}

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

void LogView::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Copy)) {
    copy();
  } else if (e->matches(QKeySequence::SelectAll)) {
    select_all();
  } else {
    QAbstractScrollArea::keyPressEvent(e);
  }
}

void LogView::mousePressEvent(QMouseEvent* e) {
  if (line_count() == 0) return;
  if (e->button() == Qt::LeftButton) {
    const long long at = dropped_ + line_at(e->position().toPoint().y());
    if (!(e->modifiers() & Qt::ShiftModifier) || anchor_ < 0) anchor_ = at;
    cursor_ = at;
    viewport()->update();
  }
}

void LogView::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton) || anchor_ < 0 || line_count() == 0) return;
  cursor_ = dropped_ + line_at(e->position().toPoint().y());
  viewport()->update();
}

void LogView::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  QAction* copy_action = menu.addAction("复制");
  copy_action->setEnabled(selection_first() >= 0);
  QAction* all_action = menu.addAction("全选");
  QAction* chosen = menu.exec(e->globalPos());
  if (chosen == copy_action) copy();
  if (chosen == all_action) select_all();
}

void LogView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const int h = line_height();
  const int first = verticalScrollBar()->value();
  const int rows = viewport()->height() / qMax(1, h) + 1;
  const int sel_first = selection_first();
  const int sel_last = selection_last();
  for (int r = 0; r < rows && first + r < line_count(); ++r) {
    const int i = first + r;
    const QRect rect(0, r * h, viewport()->width(), h);
    const bool selected = sel_first >= 0 && i >= sel_first && i <= sel_last;
    if (selected) p.fillRect(rect, palette().color(QPalette::Highlight));
    p.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
    p.drawText(rect.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, lines_[static_cast<size_t>(i)]);
  }
}
