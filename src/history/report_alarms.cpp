#include "report_alarms.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace tgf::history {

std::vector<AlarmSpan> read_alarm_spans(const std::string& db_path, std::int64_t from_s, std::int64_t to_s) {
  std::vector<AlarmSpan> out;
  sqlite3* db = nullptr;
  auto fail = [&](const std::string& what) {
    const std::string why = db ? sqlite3_errmsg(db) : what;
    sqlite3_close(db);
    throw std::runtime_error("读取报警记录失败：" + why);
  };
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail("无法打开");
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  // An alarm the period saw: raised before its end and not cleared before its start.
  const char* sql =
      "SELECT port, raised, coalesce(cleared, 0) FROM alarms WHERE raised < ?2 AND (cleared IS NULL OR cleared > ?1)";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    // A file from before the alarms: nothing to count.
    const std::string msg = sqlite3_errmsg(db);
    sqlite3_close(db);
    if (msg.find("no such table") != std::string::npos) return out;
    throw std::runtime_error("读取报警记录失败：" + msg);
  }
  sqlite3_bind_int64(st, 1, from_s);
  sqlite3_bind_int64(st, 2, to_s);
  int rc = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    out.push_back({sqlite3_column_int(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2)});
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) fail("");
  sqlite3_close(db);
  return out;
}

AlarmFigures alarm_figures(const std::vector<AlarmSpan>& spans, int port, std::int64_t from_s, std::int64_t to_s,
                           std::int64_t now_s) {
  AlarmFigures f;
  // Active time is the union of the alarms' spans: two kinds at once are one stretch of alarm.
  std::vector<std::pair<std::int64_t, std::int64_t>> parts;
  for (const AlarmSpan& s : spans) {
    if (s.port != port) continue;
    if (s.raised >= from_s && s.raised < to_s) ++f.raised;
    const std::int64_t end = std::min(s.cleared > 0 ? s.cleared : now_s, to_s);
    const std::int64_t begin = std::max(s.raised, from_s);
    if (end > begin) parts.emplace_back(begin, end);
  }
  std::sort(parts.begin(), parts.end());
  std::int64_t reach = from_s;
  for (const auto& [b, e] : parts) {
    const std::int64_t start = std::max(b, reach);
    if (e > start) f.active_seconds += static_cast<double>(e - start);
    reach = std::max(reach, e);
  }
  return f;
}

}  // namespace tgf::history
