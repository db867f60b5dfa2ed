// The 总览 table's sorting and filtering: by any column (numbers as numbers),
// by state (or "has an alarm") and by a piece of the meter's name or port.
#pragma once

#include <QSortFilterProxyModel>
#include <QString>

namespace tgf::overview {

// Whether the search text names this port: "com4" finds com4 and com40-com49,
// "com" every port; the text must start with "com" so that a name's letter
// does not find every port.
bool search_names_port(const QString& search, int port);

class OverviewFilter : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  // What the state filter keeps: every row, rows in one state word, or rows
  // with an active alarm.
  static QString alarm_filter() { return QStringLiteral("\x01alarm"); }

  explicit OverviewFilter(QObject* parent = nullptr);
  // Empty: every state.
  void set_state(const QString& state);
  // Empty: every name. Matches a piece of the name (or station), or the
  // start of "comN", without regard to case.
  void set_search(const QString& text);
  QString state() const { return state_; }
  QString search() const { return search_; }

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  QString state_;
  QString search_;
};

}  // namespace tgf::overview
