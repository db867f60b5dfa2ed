// LogView: the traffic log. Keeps the newest lines up to a fixed cap in a
// compact store and paints only the lines in view, so thousands of appends per
// second stay cheap. Long lines wrap at the view's width, as in a memo, so a
// long block or request can be read whole. What it holds is what a save
// writes. Read-only; lines can be selected (click, Shift+click, drag, Ctrl+A)
// and copied (Ctrl+C, menu).
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>
#include <deque>

class LogView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit LogView(QWidget* parent = nullptr);

  void append_line(const QString& line);
  void clear_lines();
  int line_count() const { return static_cast<int>(lines_.size()); }
  QString line(int i) const { return lines_.at(static_cast<size_t>(i)).text; }
  QStringList lines() const;

  void set_capacity(int max_lines);
  int capacity() const { return capacity_; }
  static constexpr int default_capacity = 100000;

  // Selection by line index (as line() counts); -1/-1 = none.
  void select_lines(int first, int last);
  void select_all();
  int selection_first() const;
  int selection_last() const;
  QString selected_text() const;  // the selected lines, one per line
  void copy() const;              // the selected lines to the clipboard

  // Screen rows line i takes at the view's current width (1 unless it wraps).
  int line_rows(int i) const;
  int row_height() const;
  // The lines in view: the first (at the top) and the last whose first row is
  // in view; -1 when empty. The scroll bar moves by whole lines.
  int first_visible_line() const;
  int last_visible_line() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // Appends only mark the scroll bar stale; it is brought up to date once per
  // turn of the event loop (and before painting), not once per line.
  void schedule_scrollbar();
  void update_scrollbar();
  int bottom_line() const;  // the top line when the newest line is in view
  int text_width() const;
  int line_at(int y) const;  // index of the line under a viewport y, clamped

  // A line and its rows as last measured: a line is shaped once for a width
  // and font, not on every turn of the event loop that looks at the bottom.
  struct Line {
    QString text;
    mutable int rows = 0;
    mutable unsigned measured_for = 0;  // layout_ when rows was measured; 0 = never
  };
  void layout_changed() const;  // the width or the font changed: every line is measured anew

  std::deque<Line> lines_;
  mutable unsigned layout_ = 1;
  mutable int laid_out_width_ = -1;
  int capacity_ = default_capacity;
  // Absolute line numbers (lines dropped from the front so far + index) keep
  // the selection and the top of the view on their lines while old lines go.
  long long dropped_ = 0;
  long long anchor_ = -1;
  long long cursor_ = -1;
  long long top_ = 0;           // absolute number of the line at the top
  long long synced_dropped_ = 0;  // dropped_ when the scroll bar was last set
  bool follow_ = true;          // the view shows the newest line
  bool update_pending_ = false;
  bool syncing_ = false;        // the view itself is setting the scroll bar
};
