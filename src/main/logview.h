// LogView: the traffic log. Keeps the newest lines up to a fixed cap in a
// compact store and paints only the lines in view, so thousands of appends per
// second stay cheap. What it holds is what a save writes.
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

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void update_scrollbar(bool follow);
  int line_height() const;

  std::deque<QString> lines_;
  int capacity_ = default_capacity;
};
