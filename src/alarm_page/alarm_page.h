// The "报警" page: the current alarms (unacknowledged ones stand out) with
// 确认 and 全部确认, and the journal below with a date range, a port filter
// and 导出CSV. It shows rows it is given and asks for acknowledgements and
// journal rows through signals: it reads no alarm state itself.
#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "alarm_journal.h"
#include "alarm_types.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;

namespace tgf::alarm {

class AlarmPage : public QWidget {
  Q_OBJECT
 public:
  explicit AlarmPage(QWidget* parent = nullptr);

  // The current list, as the engine's snapshot gives it.
  void set_alarms(const std::vector<AlarmRow>& rows);
  // The journal's rows for the range asked; a non-empty error is shown above them.
  void set_journal(const std::vector<JournalRow>& rows, const QString& error = {});
  // The ports the filter offers besides 全部.
  void set_ports(const std::vector<int>& ports);
  // The range chosen: local midnight of the first day to that after the last, UTC epoch seconds.
  std::int64_t journal_from() const;
  std::int64_t journal_to() const;
  std::optional<int> journal_port() const;
  // The journal shown as CSV; false and a reason when the file cannot be written.
  bool export_journal(const QString& path, QString* error = nullptr) const;

 signals:
  void acknowledge_requested(quint64 id);
  void acknowledge_all_requested();
  // port -1: every port.
  void journal_requested(qint64 from_s, qint64 to_s, int port);

 private:
  void ack_selected();
  void ask_journal();
  void ask_export();
  void selection_changed();

  QTableWidget* tw_alarms_;
  QPushButton* btn_ack_;
  QPushButton* btn_ack_all_;
  QDateEdit* dt_from_;
  QDateEdit* dt_to_;
  QComboBox* cb_port_;
  QPushButton* btn_query_;
  QPushButton* btn_export_;
  QLabel* lb_journal_error_;
  QTableWidget* tw_journal_;
  std::vector<AlarmRow> alarms_;
  std::vector<JournalRow> journal_;
};

// The state word of a current alarm: 报警未确认, 报警已确认, 已解除未确认.
const char* state_text(const AlarmRow& row);

}  // namespace tgf::alarm
