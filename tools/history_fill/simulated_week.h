// A simulated history of four meters played through the store's listener
// calls with a fast clock, so that the rows are what the program writes:
// a day-and-night flow pattern, a two-hour outage, a replaced meter whose
// totaliser starts again, and one meter in litres.
#pragma once

#include <cstdint>
#include <string>

namespace tgf::history {

struct FillResult {
  long readings = 0;
  long minutes = 0;
  std::string error;  // empty on success
};

// Writes `days` days ending at `end_s` (UTC epoch seconds) into
// <folder>/tgfmon-history.db; every meter answers every `period_s` seconds.
FillResult fill_simulated_history(const std::string& folder, int days, std::int64_t end_s, int period_s = 15);

}  // namespace tgf::history
