// The "总览" page: every meter in one table (station, port, name, flow,
// total, state, alarm, seconds since its last reply), sortable by any column, filtered by
// state and by a piece of the name. It shows what it is given; a double-click
// asks, through a signal, for the meter's own panel.
#pragma once

#include <QWidget>
#include <vector>

#include "alarm_types.h"
#include "port_view.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTimer;

namespace tgf::overview {

class OverviewModel;
class OverviewFilter;

class OverviewPage : public QWidget {
  Q_OBJECT
 public:
  explicit OverviewPage(QWidget* parent = nullptr);

  void set_view(const PortView& v);
  void set_alarms(const std::vector<alarm::AlarmRow>& rows);

  OverviewModel* model() const { return model_; }
  OverviewFilter* filter() const { return filter_; }
  QTableView* table() const { return tv_; }
  QComboBox* state_box() const { return cb_state_; }
  QLineEdit* search_box() const { return ed_search_; }

 signals:
  // The operator double-clicked the row of this port.
  void port_activated(int port);
  // ... of another station's meter.
  void remote_activated(const QString& station, int port);

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void show_count();

  OverviewModel* model_;
  OverviewFilter* filter_;
  QTableView* tv_;
  QComboBox* cb_state_;
  QLineEdit* ed_search_;
  QLabel* lb_count_;
  QTimer* ages_;  // the seconds column goes on while no reply comes
};

}  // namespace tgf::overview
