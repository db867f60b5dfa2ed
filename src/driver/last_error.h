// last_error.h - the calling thread's text for the driver's last failure, and
// the details of its last failed open.
#pragma once

#include <algorithm>
#include <string>

#include "pcomm.h"

namespace pcomm {

// Records `what` (an action and the path it concerned) with the system's text
// for `err`; returns `code` so that failures read `return fail(...)`.
int fail(int code, const std::string& what, int err);
// Records a failure that has no system error behind it.
int fail(int code, const std::string& what);
const char* last_error_text();

// The driver's error class for an errno from open() or a tty ioctl.
int error_class(int err);

// The open in progress on this thread gathers its details here; a failing
// open makes them the thread's last open failure.
pcomm_open_failure& open_details();
void begin_open(int port);
// Returns `code`; a failure keeps the gathered details, a success clears them.
int end_open(int code);
pcomm_open_failure last_open_failure();

// Copies `text` into a fixed field, cut at a character boundary of UTF-8.
template <size_t N>
void set_field(char (&field)[N], const std::string& text) {
  size_t n = std::min(text.size(), N - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.copy(field, n);
  field[n] = '\0';
}

}  // namespace pcomm
