// Local calendar helpers for the history's texts: the zone is the process's
// (TZ), so days and offsets follow daylight saving where the zone has it.
#pragma once

#include <cstdint>
#include <string>

namespace tgf::history {

// "2026-12-12T15:21:04+08:00" for UTC epoch seconds.
std::string iso_local(std::int64_t epoch_s);
// "2026-12-12", the local date of the instant.
std::string local_date(std::int64_t epoch_s);
// Epoch seconds of the local midnight that starts the instant's day.
std::int64_t local_day_start(std::int64_t epoch_s);
// Epoch seconds of the local midnight after the one given (23, 24 or 25 hours later).
std::int64_t next_local_day(std::int64_t day_start);

}  // namespace tgf::history
