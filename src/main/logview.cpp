/*
 * Shows a capped, read-only list of text lines in a scroll area and paints only those in view.
 * Lines live in a deque; past the cap the oldest go and dropped_ counts them, so the selection
 * ends and the top of the view are kept as absolute numbers that survive the drop. Each line's row
 * count at the current width is cached and stamped with layout_, which changes on a resize or font
 * change. Appends only queue a scroll bar update, once per turn of the event loop, and the scroll
 * bar's value is a line index into the store as it was at that update.
 */
#include "logview.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>

namespace {

constexpr int margin = 2;  // blank beside the text, left and right

// Lays a line out in rows of at most `width` pixels, breaking between words
// where it can (a hex dump breaks between its bytes) and anywhere else when a
// word is wider than the row. Returns the number of rows.
int wrap(QTextLayout& layout, const QString& text, const QFont& font, int width, int row_height) {
  layout.setText(text);
  layout.setFont(font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int rows = 0;
  for (;;) {
    QTextLine row = layout.createLine();
    if (!row.isValid()) break;
    row.setLineWidth(width);
    row.setPosition(QPointF(0, rows * row_height));
    ++rows;
  }
  layout.endLayout();
  // An empty text still takes one row, so every line has a height.
  return std::max(1, rows);
}

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long lines wrap instead
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  // The user's scrolling moves the top of the view; the view's own updates of
  // the scroll bar are not the user's and are told apart by syncing_.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (syncing_) return;
    // The value counts lines of the store as it was at the last sync: with synced_dropped_ 100 and
    // value 5, top_ is 105, which stays on the same line when more lines drop before the next
    // sync.
    top_ = synced_dropped_ + value;
    // The maximum is bottom_line, so dragging to the end turns following back on and any other
    // position turns it off.
    follow_ = value >= verticalScrollBar()->maximum();
    viewport()->update();
  });
}

void LogView::append_line(const QString& line) {
  lines_.push_back(Line{line});
  // Dropping from the front moves every index down by one; dropped_ keeps the absolute numbers
  // pointing at the same lines.
  if (static_cast<int>(lines_.size()) > capacity_) {
    lines_.pop_front();
    ++dropped_;
  }
  schedule_scrollbar();
}

void LogView::clear_lines() {
  // Cleared lines count as dropped, so the next line appended gets a new absolute number and the
  // top starts at it.
  dropped_ += static_cast<long long>(lines_.size());
  lines_.clear();
  anchor_ = cursor_ = -1;
  top_ = dropped_;
  follow_ = true;
  schedule_scrollbar();
}

QStringList LogView::lines() const {
  QStringList out;
  out.reserve(line_count());
  for (const Line& l : lines_) out.append(l.text);
  return out;
}

void LogView::set_capacity(int max_lines) {
  capacity_ = max_lines < 1 ? 1 : max_lines;
  while (static_cast<int>(lines_.size()) > capacity_) {
    lines_.pop_front();
    ++dropped_;
  }
  schedule_scrollbar();
}

void LogView::select_lines(int first, int last) {
  if (first < 0 || last < 0 || line_count() == 0) {
    anchor_ = cursor_ = -1;
  } else {
    // Indices past the end are clamped to the last line, then made absolute.
    anchor_ = dropped_ + std::min(first, line_count() - 1);
    cursor_ = dropped_ + std::min(last, line_count() - 1);
  }
  viewport()->update();
}

void LogView::select_all() { select_lines(0, line_count() - 1); }

int LogView::selection_first() const {
  if (anchor_ < 0) return -1;
  // The lower end is clamped to the first line still held: with dropped_ 10, anchor_ 8 and cursor_
  // 15 the selection starts at index 0; when both ends have dropped off, the result is -1.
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
  for (int i = first; i <= selection_last(); ++i) out << lines_[static_cast<size_t>(i)].text;
  return out.join('\n');
}

void LogView::copy() const {
  const QString text = selected_text();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

int LogView::row_height() const { return std::max(1, fontMetrics().height()); }

int LogView::text_width() const { return std::max(1, viewport()->width() - 2 * margin); }

int LogView::line_rows(int i) const {
  const Line& line = lines_.at(static_cast<size_t>(i));
  const int width = text_width();
  // The viewport's width can change before the resize event tells the view.
  if (width != laid_out_width_) layout_changed();
  // A stamp equal to layout_ means the cached row count was measured for the current width and
  // font.
  if (line.measured_for == layout_) return line.rows;
  // Most lines fit; measuring them is far cheaper than laying them out.
  if (fontMetrics().horizontalAdvance(line.text) <= width) {
    line.rows = 1;
  } else {
    QTextLayout layout;
    line.rows = wrap(layout, line.text, font(), width, row_height());
  }
  line.measured_for = layout_;
  return line.rows;
}

void LogView::layout_changed() const {
  laid_out_width_ = text_width();
  // Never 0, which marks a line not measured yet.
  if (++layout_ == 0) {
    layout_ = 1;
    for (const Line& l : lines_) l.measured_for = 0;
  }
}

int LogView::bottom_line() const {
  // The top line that shows the newest line at the bottom: as many of the
  // newest lines as fit whole, at least the newest one.
  const int view = viewport()->height();
  const int h = row_height();
  int used = 0;
  int i = line_count();
  // Walks back from the newest line adding heights: with a view of 100 and rows of 20, five
  // one-row lines fit and the result is line_count minus 5. The newest line is taken even when it
  // is taller than the view.
  while (i > 0) {
    const int rows = line_rows(i - 1) * h;
    if (i < line_count() && used + rows > view) break;
    used += rows;
    --i;
  }
  return i;
}

int LogView::first_visible_line() const {
  if (line_count() == 0) return -1;
  const int bottom = bottom_line();
  if (follow_) return bottom;
  // While not following, the top stays on its absolute line but is never placed after bottom_line,
  // so the newest line can always be reached.
  return static_cast<int>(std::clamp<long long>(top_ - dropped_, 0, bottom));
}

int LogView::last_visible_line() const {
  const int first = first_visible_line();
  if (first < 0) return -1;
  const int view = viewport()->height();
  int y = 0;
  int i = first;
  while (i < line_count() - 1) {
    y += line_rows(i) * row_height();
    // Stops at the line whose rows reach the bottom edge; that line's first row is still in view.
    if (y >= view) break;
    ++i;
  }
  return i;
}

int LogView::line_at(int y) const {
  const int first = first_visible_line();
  if (first < 0) return 0;
  int top = 0;
  for (int i = first; i < line_count(); ++i) {
    top += line_rows(i) * row_height();
    if (y < top) return i;
  }
  return line_count() - 1;
}

void LogView::schedule_scrollbar() {
  if (update_pending_) return;
  update_pending_ = true;
  // Queued, so many appends in one turn of the event loop cost one update.
  QMetaObject::invokeMethod(this, &LogView::update_scrollbar, Qt::QueuedConnection);
}

void LogView::update_scrollbar() {
  update_pending_ = false;
  const int first = first_visible_line();
  const int bottom = line_count() == 0 ? 0 : bottom_line();
  QScrollBar* sb = verticalScrollBar();
  // syncing_ keeps the valueChanged handler from reading these calls as the user's scrolling.
  syncing_ = true;
  sb->setRange(0, bottom);
  sb->setPageStep(std::max(1, viewport()->height() / row_height()));
  sb->setSingleStep(1);
  sb->setValue(std::max(0, first));
  syncing_ = false;
  synced_dropped_ = dropped_;
  // A top that first_visible_line clamped is stored back as it is shown.
  if (!follow_) top_ = dropped_ + std::max(0, first);
  viewport()->update();
}

void LogView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  if (text_width() != laid_out_width_) layout_changed();
  update_scrollbar();  // the rows of every line change with the width
}

void LogView::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange) {
    layout_changed();
    update_scrollbar();
  }
}

void LogView::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Copy)) {
    copy();
  } else if (e->matches(QKeySequence::SelectAll)) {
    select_all();
  } else {
    // The scroll bar is brought current first, so arrow and page keys move within the range the
    // view shows.
    if (update_pending_) update_scrollbar();  // the keys move the scroll bar
    QAbstractScrollArea::keyPressEvent(e);
  }
}

void LogView::mousePressEvent(QMouseEvent* e) {
  if (line_count() == 0) return;
  if (e->button() == Qt::LeftButton) {
    const long long at = dropped_ + line_at(e->position().toPoint().y());
    // Shift+click keeps the existing anchor and moves only the cursor, extending the selection; a
    // plain click starts a new one.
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
  const int h = row_height();
  const int width = text_width();
  const int view = viewport()->height();
  const int sel_first = selection_first();
  const int sel_last = selection_last();
  const int first = first_visible_line();
  int y = 0;
  for (int i = std::max(0, first); first >= 0 && i < line_count() && y < view; ++i) {
    const QString& text = lines_[static_cast<size_t>(i)].text;
    QTextLayout layout;
    const int rows = line_rows(i);
    const bool wraps = rows > 1;
    // Only wrapped lines are laid out again here; single-row lines go through drawText.
    if (wraps) wrap(layout, text, font(), width, h);
    const QRect rect(0, y, viewport()->width(), rows * h);
    const bool selected = sel_first >= 0 && i >= sel_first && i <= sel_last;
    if (selected) p.fillRect(rect, palette().color(QPalette::Highlight));
    p.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
    if (wraps)
      layout.draw(&p, QPointF(margin, y));
    else
      p.drawText(QRect(margin, y, width, h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    y += rows * h;
  }
}
