// LogView: the traffic log. Keeps the newest lines up to a fixed cap in a
// compact store and paints only the lines in view, so thousands of appends per
// second stay cheap. What it holds is what a save writes. Read-only; lines can
// be selected (click, Shift+click, drag, Ctrl+A) and copied (Ctrl+C, menu).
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
  QString line(int i) const { return lines_.at(static_cast<size_t>(i)); }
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

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void update_scrollbar(bool follow);
  int line_height() const;
  int line_at(int y) const;  // index of the line under a viewport y, clamped

  std::deque<QString> lines_;
  int capacity_ = default_capacity;
  // Selection ends as absolute numbers (lines dropped from the front so far +
  // index), so that it stays on its lines while old lines are dropped.
  long long dropped_ = 0;
  long long anchor_ = -1;
  long long cursor_ = -1;
};
