// A recording stand-in for libpcomm.so: every call is logged with its
// arguments, and each operation answers with a result the test chose.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pcomm.h"

namespace fake_pcomm {

struct Call {  // NOLINT
  std::string op;         // "open", "set_line", "callback", "timeouts", "read", "write", "flush", "close"
  std::vector<int> args;  // the integer arguments after the port, in order
  int port = -1;
  std::string bytes = {};  // write: the bytes passed
  pcomm_callback cb = nullptr;
  bool operator==(const Call&) const = default;
};

extern std::vector<Call> calls;
extern std::map<std::string, int> results;  // op -> result (default 0; write default: count)
extern std::string read_data;               // what the next read delivers

void reset();
std::string describe(const std::vector<Call>& cs);  // "open(3) set_line(3,12,3) ..."

}  // namespace fake_pcomm
