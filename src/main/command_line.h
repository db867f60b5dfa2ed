// The program's command line, read before any window or port is touched, so
// that --help and --version work anywhere and a missing display is explained
// instead of ending in Qt's abort.
#pragma once

#include <string>

struct CommandLine {
  enum class Action { run, help, version, error };
  Action action = Action::run;
  bool headless = false;    // --headless: run without a window
  bool start = false;       // --start: the window polls from its start (the service always does)
  bool traffic = false;     // --traffic: the service prints requests and replies on standard output
  std::string log_dir;      // --log-dir DIR: traffic log files, one a day
  std::string config_dir;   // --config DIR: folder of the settings and definitions files
  bool platform_given = false;  // Qt's -platform option names where windows go
  std::string platform;     // its value (-platform NAME or -platform=NAME)
  std::string error;        // Action::error: what was wrong, for the user
  // --report KIND --out FILE [--date DATE]: write one report from the history
  // and end, with no window and no port.
  bool report = false;
  std::string report_kind;  // day, month or shift
  std::string report_date;  // empty: the last whole period
  std::string report_out;
};

// Reads argv[1..]. Qt's own options (-platform xcb, -style NAME, …) are left
// for Qt; anything else unknown is an error.
CommandLine parse_command_line(int argc, const char* const* argv);

// What both builds do first: --help, --version and a bad command line are
// answered here (the return is their exit status; `help_note` is added to the
// help), and the --config and --log-dir folders are taken. -1: go on.
int take_command_line(const CommandLine& cl, const char* help_note = nullptr);

// What --help and --version print (UTF-8, ending in a newline).
std::string usage_text();
std::string version_text();

// Whether a window can be shown: a display (DISPLAY, WAYLAND_DISPLAY), or a
// platform named for Qt (QT_QPA_PLATFORM, -platform).
bool display_available(const CommandLine& cl);
// What to do when there is none.
std::string no_display_text();

// Exit statuses: 0 done, 1 cannot run here (no display; for --report: the
// history cannot be read or the report not written), 2 bad command line.
inline constexpr int exit_no_display = 1;
inline constexpr int exit_usage = 2;
