// The 总览 table's model: one row per port the station told about, in the
// order they came. A new view rewrites only the cells whose text changed and
// says so with one dataChanged for that row, so a view repaints what changed
// and nothing else; nothing here paints.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "alarm_types.h"
#include "port_view.h"

namespace tgf::overview {

class OverviewModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { col_port, col_name, col_flow, col_total, col_state, col_alarm, col_age, column_count };
  // A cell's value to sort by (a number for the numeric columns).
  static constexpr int kSortRole = Qt::UserRole + 1;
  // The port of a row (every column).
  static constexpr int kPortRole = Qt::UserRole + 2;
  using Clock = std::chrono::steady_clock;

  explicit OverviewModel(QObject* parent = nullptr);

  // A port's latest view: a row for a port not seen before, else its changed cells.
  void set_view(const PortView& v, Clock::time_point now = Clock::now());
  // The current alarm list: each port's active kinds.
  void set_alarms(const std::vector<alarm::AlarmRow>& rows);
  // The seconds since each port's last reply, as of now.
  void tick(Clock::time_point now = Clock::now());

  int port_at(int row) const;
  int row_of(int port) const;  // -1 when the port has no row

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct Row {
    PortView view;
    std::string state_word;
    QString name, flow, total, state, alarm;
    double flow_value = 0, total_value = 0;
    long long age = -1;  // whole seconds, -1: no reply yet
  };
  void changed(int row, int first, int last);

  std::vector<Row> rows_;
  std::array<int, 256> row_of_{};
};

// The background of a row in a state ("ok", "网络差", ...); invalid for none.
QColor state_color(const QString& state);

}  // namespace tgf::overview
