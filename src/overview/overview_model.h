// The 总览 table's model: one row per meter the station told about, this PC's
// ports and other stations' meters alike, in the order they came. A new view rewrites only the cells whose text changed and
// says so with one dataChanged for that row, so a view repaints what changed
// and nothing else; nothing here paints.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "alarm_types.h"
#include "port_view.h"

namespace tgf::overview {

class OverviewModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { col_station, col_port, col_name, col_flow, col_total, col_state, col_alarm, col_age, column_count };
  // A cell's value to sort by (a number for the numeric columns).
  static constexpr int kSortRole = Qt::UserRole + 1;
  // The port of a row (every column).
  static constexpr int kPortRole = Qt::UserRole + 2;
  // The station of a row (every column): empty for this PC's own meters.
  static constexpr int kStationRole = Qt::UserRole + 3;
  using Clock = std::chrono::steady_clock;

  explicit OverviewModel(QObject* parent = nullptr);

  // A meter's latest view: a row for a meter not seen before, else its
  // changed cells. A view with a station is another station's meter.
  void set_view(const PortView& v, Clock::time_point now = Clock::now());
  // This PC's alarm list: each local port's active kinds.
  void set_alarms(const std::vector<alarm::AlarmRow>& rows);
  // The seconds since each port's last reply, as of now.
  void tick(Clock::time_point now = Clock::now());

  int port_at(int row) const;
  int row_of(int port) const;  // this PC's port; -1 when it has no row
  int row_of(const std::string& station, int port) const;
  // Whether any meter of another station has a row (the station column is then worth showing).
  bool has_remote() const { return !remote_rows_.empty(); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct Row {
    PortView view;
    std::string state_word;
    QString station, name, flow, total, state, alarm;
    double flow_value = 0, total_value = 0;
    long long age = -1;  // whole seconds, -1: no reply yet
  };
  void changed(int row, int first, int last);

  std::vector<Row> rows_;
  std::array<int, 256> row_of_{};
  std::map<std::pair<std::string, int>, int> remote_rows_;
};

// The background of a row in a state ("ok", "网络差", ...); invalid for none.
QColor state_color(const QString& state);

}  // namespace tgf::overview
