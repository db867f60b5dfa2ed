// pty.h - one pseudo-terminal pair with its comN link.
#pragma once

#include <string>

namespace tgfsim {

struct Terminal {
  int master = -1;
  int slave = -1;  // held open so the master never sees a hang-up between users
  std::string slave_path;
};

// A raw, non-blocking pair; throws std::runtime_error.
Terminal open_terminal();
void close_terminal(Terminal& t);
// The speed set on the slave side, in bits per second (0: not a standard rate).
unsigned line_baud(const Terminal& t);
// Points `link` at `target`, replacing an older link in one step.
void make_link(const std::string& target, const std::string& link);

}  // namespace tgfsim
