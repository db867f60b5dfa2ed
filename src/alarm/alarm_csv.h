// The alarm journal as CSV for a spreadsheet, in the history's CSV form:
// UTF-8 with a byte-order mark, one header line, CR LF line ends, ISO 8601
// local times with their offset; a time not (yet) set is an empty field.
#pragma once

#include <string>
#include <vector>

#include "alarm_journal.h"

namespace tgf::alarm {

std::string journal_csv(const std::vector<JournalRow>& rows);

}  // namespace tgf::alarm
