/*
 * Narrows and orders the 总览 rows. filterAcceptsRow keeps a row only when it passes the state
 * filter and then the search, and it reads the source model's cells through kSortRole, kPortRole
 * and kStationRole. set_state and set_search store the trimmed inputs and re-run the filter only
 * when a value actually changes.
 */
#include "overview_filter.h"

#include "overview_model.h"

namespace tgf::overview {

// With "com4", port 40 passes because "com40" starts with "com4". With a lone "c", the first test
// fails, so no port is found by number.
bool search_names_port(const QString& search, int port) {
  return search.startsWith(QLatin1String("com"), Qt::CaseInsensitive) &&
         QStringLiteral("com%1").arg(port).startsWith(search, Qt::CaseInsensitive);
}

OverviewFilter::OverviewFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(OverviewModel::kSortRole);
  setSortLocaleAware(true);  // names in pinyin order
  // Rows move to their place as their values change.
  setDynamicSortFilter(true);
}

void OverviewFilter::set_state(const QString& state) {
  if (state == state_) return;
  state_ = state;
  invalidateRowsFilter();
}

void OverviewFilter::set_search(const QString& text) {
  const QString t = text.trimmed();
  if (t == search_) return;
  search_ = t;
  invalidateRowsFilter();
}

// The state is compared by its sort value, which is the bare word, so a 站点离线 row still matches
// even though its shown text carries a time. Station text is searched only on other stations'
// rows, so the local "本机" never matches.
bool OverviewFilter::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
  const QAbstractItemModel* m = sourceModel();
  auto text = [&](int column) { return m->index(source_row, column, source_parent).data().toString(); };
  if (!state_.isEmpty()) {
    if (state_ == alarm_filter()) {
      if (text(OverviewModel::col_alarm).isEmpty()) return false;
    } else if (m->index(source_row, OverviewModel::col_state, source_parent).data(OverviewModel::kSortRole).toString() !=
               state_) {
      return false;
    }
  }
  if (search_.isEmpty()) return true;
  return text(OverviewModel::col_name).contains(search_, Qt::CaseInsensitive) ||
         (!m->index(source_row, 0, source_parent).data(OverviewModel::kStationRole).toString().isEmpty() &&
          text(OverviewModel::col_station).contains(search_, Qt::CaseInsensitive)) ||
         search_names_port(search_, m->index(source_row, 0, source_parent).data(OverviewModel::kPortRole).toInt());
}

}  // namespace tgf::overview
