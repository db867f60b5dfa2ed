#include "last_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "names.h"
#include "pcomm.h"

namespace pcomm {
namespace {
thread_local std::string last_text;
thread_local pcomm_open_failure gathering{};
thread_local pcomm_open_failure last_open{};
}

int fail(int code, const std::string& what, int err) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  last_text = what + ": " + text;
  gathering.sys_errno = err;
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
    case EACCES:
    case EPERM:
    case EROFS:
      return PCOMM_E_ACCESS;
    default:
      return PCOMM_E_SYS;
  }
}

pcomm_open_failure& open_details() { return gathering; }

void begin_open(int port) {
  gathering = pcomm_open_failure{};
  gathering.port = port;
  gathering.holder_port = -1;
}

int end_open(int code) {
  // A success clears the record, so that a later failure of another step is
  // never described by an old open's details.
  gathering.code = code < 0 ? code : 0;
  // Looked up only for a failure: a name service may be slow, and most opens succeed.
  if (code < 0 && code != PCOMM_E_NOPORT) set_field(gathering.user, user_name(geteuid()));
  last_open = code < 0 ? gathering : pcomm_open_failure{};
  return code;
}

pcomm_open_failure last_open_failure() {
  pcomm_open_failure f = last_open;
  if (f.code == 0) f.holder_port = -1;
  return f;
}

}  // namespace pcomm
