// tgf_history_fill FOLDER [days]: writes a simulated history of four meters
// (default one week, ending now) into FOLDER/tgfmon-history.db, for trying
// the history page and for its screenshot.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "simulated_week.h"
#include "../tool_args.h"

namespace {

const char* const kUsage =
    "usage: tgf_history_fill FOLDER [DAYS]\n"
    "Writes a simulated history of four meters (DAYS days, 1..400, default 7, ending now)\n"
    "into FOLDER/tgfmon-history.db, for trying the 历史趋势 page and its reports.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const int status = tgf::tools::check_args(argc, argv, kUsage, 1, 2); status >= 0) return status;
  const int days = argc > 2 ? std::atoi(argv[2]) : 7;
  if (days < 1 || days > 400) {
    std::fprintf(stderr, "days must be 1..400, not %s\n", argv[2]);
    return 2;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const auto r = tgf::history::fill_simulated_history(argv[1], days, now);
  if (!r.error.empty()) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return 1;
  }
  std::printf("%ld readings, %ld minute rows of 4 meters over %d days in %s/tgfmon-history.db\n", r.readings,
              r.minutes, days, argv[1]);
  return 0;
}
