/*
 * Builds the journal's CSV text: a byte-order mark, a header, then one CR LF-ended line per row.
 * Names pass through csv_text, numbers through csv_number, and a time of zero or less stays an
 * empty field.
 */
#include "alarm_csv.h"

#include "csv_export.h"
#include "local_time.h"

namespace tgf::alarm {

std::string journal_csv(const std::vector<JournalRow>& rows) {
  using history::csv_number;
  using history::csv_text;
  auto time = [](std::int64_t s) { return s > 0 ? history::iso_local(s) : std::string(); };
  std::string out = "\xEF\xBB\xBF";
  out += "报警时间,端口,表计,类型,数值,限值,解除时间,确认时间,确认人\r\n";
  for (const JournalRow& r : rows) {
    out += time(r.raised) + ",com" + std::to_string(r.port) + "," + csv_text(r.name) + "," + kind_text(r.kind) +
           "," + csv_number(r.value) + "," + csv_number(r.limit) + "," + time(r.cleared) + "," + time(r.acked) +
           "," + csv_text(r.acked_by) + "\r\n";
  }
  return out;
}

}  // namespace tgf::alarm
