// The settings file's values the acquisition runs on, read the way the settings
// page reads them (same defaults, a stored list index outside its list gives the
// default), for the service that has no page.
#pragma once

#include <string>
#include <vector>

namespace tgf {

struct AcquisitionSettings {
  std::string fresh = "1000";  // poll period as typed (GBK)
  std::string fs = "50";
  int rate_index = 2;          // 1200, 1800, 2400, 4800, 7200, 9600
  int len_index = 3;           // 5..8 data bits
  int odd_index = 0;           // NONE, EVEN, ODD, SPACE, MARK
  bool ignore = false;
  std::string ports;           // the filter list as typed (GBK)
  bool quit = true;
  int ig_type = 0;             // 0 ignore the listed ports, 1 open only them
  bool autostart = false;      // the window polls from its start, as 开始 does
  // A stored value outside its list that fell back to the default, one line
  // each (UTF-8), for the log: a silent fallback would run the line at a
  // speed nobody chose.
  std::vector<std::string> fallbacks;

  int baud_code() const { return rate_index + 7; }
};

// Item counts of the three lists and of the filter's choice.
inline constexpr int rate_count = 6;
inline constexpr int len_count = 4;
inline constexpr int odd_count = 5;
inline constexpr int ig_type_count = 2;

AcquisitionSettings read_acquisition_settings(const std::string& ini_path);

}  // namespace tgf
