// CSV texts of the history: UTF-8 with a byte-order mark (so that a
// spreadsheet reads the Chinese headers), one header line, CR LF line ends,
// ISO 8601 local times with their offset.
#pragma once

#include <string>
#include <vector>

#include "daily_consumption.h"
#include "history_rows.h"

namespace tgf::history {

std::string trend_csv(const std::vector<MinuteRow>& rows);
std::string daily_csv(const std::vector<DayRow>& days);

// One field, quoted when it holds a separator, quote or line end. A text that
// a spreadsheet would run as a formula (= + - @ at its start) gets a leading '.
std::string csv_text(const std::string& text);
// Shortest text that reads back as the same double; empty for NaN.
std::string csv_number(double v);

}  // namespace tgf::history
