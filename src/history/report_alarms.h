// The alarms of a report's period, read from the alarm journal's table in the
// history file: each alarm's port and when it was raised and cleared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tgf::history {

struct AlarmSpan {
  int port = 0;
  std::int64_t raised = 0;   // UTC epoch seconds
  std::int64_t cleared = 0;  // 0: still open
};

// Alarms active at some time in [from_s, to_s), shelved ones too; none when
// the file has no alarm table. Throws std::runtime_error (in Chinese) when the
// file cannot be read.
std::vector<AlarmSpan> read_alarm_spans(const std::string& db_path, std::int64_t from_s, std::int64_t to_s);

// One meter's alarms raised in [from_s, to_s) and the seconds any of them was
// active inside it (an open one up to `now_s`).
struct AlarmFigures {
  int raised = 0;
  double active_seconds = 0;
};
AlarmFigures alarm_figures(const std::vector<AlarmSpan>& spans, int port, std::int64_t from_s, std::int64_t to_s,
                           std::int64_t now_s);

}  // namespace tgf::history
