#include "last_error.h"

#include <cerrno>
#include <cstring>

#include "pcomm.h"

namespace pcomm {
namespace {
thread_local std::string last_text;
}

int fail(int code, const std::string& what, int err) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  last_text = what + ": " + text;
  return code;
}

int fail(int code, const std::string& what) {
  last_text = what;
  return code;
}

const char* last_error_text() { return last_text.c_str(); }

int error_class(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return PCOMM_E_NOPORT;
    case EBUSY:
      return PCOMM_E_BUSY;
    case ENOTTY:
    case EISDIR:
    case EINVAL:
      return PCOMM_E_NOTTY;
    case ENXIO:
    case ENODEV:
      return PCOMM_E_NOHW;
    case EIO:
      return PCOMM_E_GONE;
    default:
      return PCOMM_E_SYS;
  }
}

}  // namespace pcomm
