/*
 * Keeps one Row per meter in the order the meters arrived. set_view finds the row, through an
 * array for this PC's ports or a map keyed by station and port for others, or appends a new one;
 * it then rebuilds only the cells whose source text changed and reports them in one dataChanged.
 * set_alarms fills the alarm cell of local rows, and tick refreshes the seconds column. data
 * serves the display, sort and lookup roles from the cached texts, and no shown code removes a
 * row.
 */
#include "overview_model.h"

#include <QBrush>
#include <QColor>
#include <algorithm>
#include <limits>

#include "overview_row.h"

namespace tgf::overview {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// The active kinds of a port's alarms, in the order they were raised.
std::array<QString, 256> alarm_texts(const std::vector<alarm::AlarmRow>& rows) {
  std::array<QString, 256> out;
  for (const alarm::AlarmRow& r : rows) {
    // Inactive alarms are skipped, as are ports outside 0..255, which would fall outside the
    // array.
    if (!r.active || r.port < 0 || r.port > 255) continue;
    QString& t = out[r.port];
    const QString word = QString::fromUtf8(alarm::kind_text(r.kind));
    // A kind raised twice on one port is listed once; kind A then kind B give "A、B".
    if (t.contains(word)) continue;
    if (!t.isEmpty()) t += QString::fromUtf8("、");
    t += word;
  }
  return out;
}
}  // namespace

// Any other word, the empty one included, gets an invalid colour, and data turns that into no
// background.
QColor state_color(const QString& state) {
  // Soft tints: the row's text stays readable on each.
  if (state == "ok") return QColor(0xdf, 0xf2, 0xdf);
  if (state == QString::fromUtf8("网络差")) return QColor(0xff, 0xf1, 0xc4);
  if (state == QString::fromUtf8("答复错误")) return QColor(0xff, 0xd9, 0xb3);
  if (state == QString::fromUtf8("脱机")) return QColor(0xd6, 0xd6, 0xd6);
  if (state == QString::fromUtf8("定义有误")) return QColor(0xf6, 0xc6, 0xc6);
  if (state == QString::fromUtf8("站点离线")) return QColor(0xc4, 0xc4, 0xc4);
  return {};
}

// -1 means a local port has no row yet; row_of and set_view test for it.
OverviewModel::OverviewModel(QObject* parent) : QAbstractTableModel(parent) { row_of_.fill(-1); }

void OverviewModel::set_view(const PortView& v, Clock::time_point now) {
  // Views outside 0..255 are dropped for local and remote meters alike.
  if (v.port < 0 || v.port > 255) return;
  const bool remote = !v.station.empty();
  int r = remote ? row_of(v.station, v.port) : row_of_[v.port];
  const bool fresh = r < 0;
  // The new row's index is recorded inside beginInsertRows before any cell is filled, so the
  // meter's next view finds this row.
  if (fresh) {
    r = static_cast<int>(rows_.size());
    beginInsertRows({}, r, r);
    rows_.push_back(Row{});
    if (remote) remote_rows_[{v.station, v.port}] = r;
    else row_of_[v.port] = r;
    rows_[r].station = remote ? q(v.station) : QString::fromUtf8("本机");
  }
  Row& row = rows_[r];
  // The span starts empty, with first past the last column and last at -1, and widens to cover
  // every marked column, so a single dataChanged covers them all.
  int first = column_count, last = -1;
  auto mark = [&](int c) {
    first = std::min(first, c);
    last = std::max(last, c);
  };
  // Texts are compared as the station made them: a reply that changed
  // nothing shown costs a few compares and no signal.
  if (fresh || row.view.title != v.title) {
    row.name = q(meter_name(v.title));
    mark(col_name);
  }
  if (fresh || row.view.flow != v.flow || row.view.unit != v.unit) {
    row.flow = q(v.flow) + ' ' + q(v.unit);
    row.flow_value = sort_number(v.flow);
    mark(col_flow);
  }
  if (fresh || row.view.total != v.total) {
    row.total = q(v.total);
    row.total_value = sort_number(v.total);
    mark(col_total);
  }
  const std::string state = shown_state(v);
  // Marking col_station and col_age, the first and last columns, stretches the span over the whole
  // row, so its background repaints everywhere.
  if (fresh || row.state_word != state || row.view.station_since != v.station_since) {
    row.state_word = state;
    row.state = q(state);
    // The state colours the whole row.
    mark(col_station);
    mark(col_age);
  }
  // Local rows get their alarm text from set_alarms instead.
  if (remote && (fresh || row.view.alarms != v.alarms)) {
    row.alarm = q(v.alarms);
    mark(col_alarm);
  }
  row.view = v;
  // The age comes after row.view is replaced because it is worked out from the new view's last
  // reply.
  const long long age = reply_age_s(v, now);
  if (fresh || age != row.age) {
    row.age = age;
    mark(col_age);
  }
  // A new row announces itself only through endInsertRows, with no dataChanged.
  if (fresh) {
    endInsertRows();
    return;
  }
  if (last >= 0) changed(r, first, last);
}

// Rebuilds every local port's alarm text from the full list and signals only the rows whose text
// differs; an empty list clears them all.
void OverviewModel::set_alarms(const std::vector<alarm::AlarmRow>& rows) {
  const std::array<QString, 256> texts = alarm_texts(rows);
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
    Row& row = rows_[r];
    if (!row.view.station.empty()) continue;  // its own station judged it
    const QString& t = texts[row.view.port];
    if (t == row.alarm) continue;
    row.alarm = t;
    changed(r, col_alarm, col_alarm);
  }
}

// Only rows whose whole-second age moved are signalled, so a row with no reply (-1) stays quiet.
void OverviewModel::tick(Clock::time_point now) {
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
    Row& row = rows_[r];
    const long long age = reply_age_s(row.view, now);
    if (age == row.age) continue;
    row.age = age;
    changed(r, col_age, col_age);
  }
}

void OverviewModel::changed(int row, int first, int last) { emit dataChanged(index(row, first), index(row, last)); }

int OverviewModel::port_at(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row].view.port : -1;
}

int OverviewModel::row_of(int port) const { return port >= 0 && port < 256 ? row_of_[port] : -1; }

// An empty station means this PC, so the lookup goes to the array.
int OverviewModel::row_of(const std::string& station, int port) const {
  if (station.empty()) return row_of(port);
  const auto it = remote_rows_.find({station, port});
  return it == remote_rows_.end() ? -1 : it->second;
}

int OverviewModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int OverviewModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : column_count; }

QVariant OverviewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[index.row()];
  const int c = index.column();
  switch (role) {
    case Qt::DisplayRole:
      switch (c) {
        case col_station: return row.station;
        case col_port: return QString("com%1").arg(row.view.port);
        case col_name: return row.name;
        case col_flow: return row.flow;
        case col_total: return row.total;
        case col_state:
          // The time the station went silent says how old the row's values are.
          if (row.view.station_offline) return row.state + ' ' + q(row.view.station_since);
          return row.state;
        case col_alarm: return row.alarm;
        case col_age: return row.age < 0 ? QString::fromUtf8("—") : QString::number(row.age);
        default: return {};
      }
    // Numbers sort as numbers here. The station key is the station, a \x01 mark, then the port
    // padded to three digits: port 7 gives "007", which sorts before port 12's "012".
    case kSortRole:
      switch (c) {
        // This PC's meters first, then each station's, each by port.
        case col_station: return q(row.view.station) + QChar(1) + QString::number(row.view.port).rightJustified(3, '0');
        case col_port: return row.view.port;
        case col_state: return row.state;  // the word, without a station's time
        case col_flow: return row.flow_value;
        case col_total: return row.total_value;
        // Never answered sorts as the oldest.
        case col_age: return row.age < 0 ? std::numeric_limits<qlonglong>::max() : row.age;
        default: return data(index, Qt::DisplayRole);
      }
    case kPortRole:
      return row.view.port;
    case kStationRole:
      return q(row.view.station);
    case Qt::BackgroundRole: {
      // The tint follows the state word alone; a silent station shows as 站点离线, which has its own
      // tint.
      const QColor color = state_color(row.state);
      return color.isValid() ? QVariant(QBrush(color)) : QVariant();
    }
    case Qt::ForegroundRole:
      if (c == col_alarm && !row.alarm.isEmpty()) return QBrush(QColor(0xc0, 0, 0));
      // Grey text marks a silent meter or a silent station, whatever the background.
      if (row.state == QString::fromUtf8("脱机") || row.view.station_offline) return QBrush(QColor(0x60, 0x60, 0x60));
      return {};
    case Qt::TextAlignmentRole:
      if (c == col_flow || c == col_total || c == col_age) return int(Qt::AlignRight | Qt::AlignVCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant OverviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const titles[column_count] = {"站点", "端口", "名称", "瞬时流量", "累计总量", "状态", "报警", "无应答(秒)"};
  // Sections outside the eight titles get no header text.
  return section >= 0 && section < column_count ? QString::fromUtf8(titles[section]) : QVariant();
}

}  // namespace tgf::overview
