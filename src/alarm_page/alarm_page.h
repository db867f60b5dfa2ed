// The "报警" page: the current alarms (unacknowledged ones stand out) with
// 确认, 全部确认 and 搁置 (a length and a reason), the shelved kinds apart with
// 取消搁置, and the journal below with a date range, a port filter and 导出CSV.
// The journal shows today from the start and asks again as alarms come while
// its range reaches today. It shows rows it is given and asks for everything
// through signals: it reads no alarm state itself.
#pragma once

#include <QDate>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "alarm_journal.h"
#include "alarm_types.h"

class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace tgf::alarm {

class AlarmPage : public QWidget {
  Q_OBJECT
 public:
  explicit AlarmPage(QWidget* parent = nullptr);

  // The current list, as the engine's snapshot gives it; shelved rows are
  // listed with their shelf, not here.
  void set_alarms(const std::vector<AlarmRow>& rows);
  // The kinds shelved now.
  void set_shelves(const std::vector<ShelvedKind>& shelves);
  // The journal's rows for the range asked; a non-empty error is shown above them.
  void set_journal(const std::vector<JournalRow>& rows, const QString& error = {});
  // The ports the filter offers besides 全部.
  void set_ports(const std::vector<int>& ports);
  // The range chosen: local midnight of the first day to that after the last, UTC epoch seconds.
  std::int64_t journal_from() const;
  std::int64_t journal_to() const;
  std::optional<int> journal_port() const;
  // Asks for the journal's rows of the range chosen (as 查询 does).
  void refresh_journal();
  // The journal shown as CSV; false and a reason when the file cannot be written.
  bool export_journal(const QString& path, QString* error = nullptr) const;

  // The lengths 搁置 offers, in minutes: 15 minutes, 1 hour, 8 hours.
  static constexpr int kShelveMinutes[] = {15, 60, 480};

 signals:
  void acknowledge_requested(quint64 id);
  void acknowledge_all_requested();
  // port -1: every port.
  void journal_requested(qint64 from_s, qint64 to_s, int port);
  // kind: the Kind's number.
  void shelve_requested(int port, int kind, int minutes, const QString& reason);
  void unshelve_requested(int port, int kind);

 private:
  void ack_selected();
  void shelve_selected();
  void unshelve_selected();
  void ask_export();
  void selection_changed();
  // While the range reaches today, new alarms bring the journal up to date.
  void follow_journal();

  QTableWidget* tw_alarms_;
  QPushButton* btn_ack_;
  QPushButton* btn_ack_all_;
  QComboBox* cb_shelve_for_;
  QLineEdit* le_shelve_reason_;
  QPushButton* btn_shelve_;
  QGroupBox* gb_shelved_;
  QTableWidget* tw_shelved_;
  QPushButton* btn_unshelve_;
  QDateEdit* dt_from_;
  QDateEdit* dt_to_;
  QComboBox* cb_port_;
  QPushButton* btn_query_;
  QPushButton* btn_export_;
  QLabel* lb_journal_error_;
  QTableWidget* tw_journal_;
  QTimer* journal_due_;
  QDate today_;  // the day the range last followed
  std::vector<AlarmRow> alarms_;  // the rows of tw_alarms_, in its order
  std::vector<AlarmRow> shelved_rows_;
  std::vector<ShelvedKind> shelves_;
  std::vector<JournalRow> journal_;
};

// The state word of a current alarm: 报警未确认, 报警已确认, 已解除未确认.
const char* state_text(const AlarmRow& row);
// The 备注 of a current alarm and of a journal row: 程序重启, 频繁报警 with its
// count, the shelving with its reason.
QString remark_text(const AlarmRow& row);
QString remark_text(const JournalRow& row);

}  // namespace tgf::alarm
