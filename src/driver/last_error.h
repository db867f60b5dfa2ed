// last_error.h - the calling thread's text for the driver's last failure.
#pragma once

#include <string>

namespace pcomm {

// Records `what` (an action and the path it concerned) with the system's text
// for `err`; returns `code` so that failures read `return fail(...)`.
int fail(int code, const std::string& what, int err);
// Records a failure that has no system error behind it.
int fail(int code, const std::string& what);
const char* last_error_text();

// The driver's error class for an errno from open() or a tty ioctl.
int error_class(int err);

}  // namespace pcomm
