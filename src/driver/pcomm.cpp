// pcomm.cpp - the C entry points of libpcomm.so.
#include "pcomm.h"

#include "driver.h"
#include "last_error.h"
#include "port_map.h"

#include <algorithm>
#include <cstring>

using pcomm::Driver;

extern "C" {

// Each entry point forwards to the process-wide Driver instance and returns its result unchanged.
int pcomm_open(int port) { return Driver::instance().open(port); }
int pcomm_set_line(int port, int baud_code, int mode) { return Driver::instance().set_line(port, baud_code, mode); }
int pcomm_set_receive_callback(int port, pcomm_callback cb, int arg) {
  return Driver::instance().set_callback(port, cb, arg);
}
int pcomm_set_timeouts(int port, int total_ms, int interval_ms) {
  return Driver::instance().set_timeouts(port, total_ms, interval_ms);
}
int pcomm_read(int port, char* buf, int size) { return Driver::instance().read(port, buf, size); }
int pcomm_write(int port, const char* buf, int count) { return Driver::instance().write(port, buf, count); }
int pcomm_flush(int port, int selector) { return Driver::instance().flush(port, selector); }
int pcomm_close(int port) { return Driver::instance().close(port); }
// The text is the calling thread's own record, so it describes only that thread's last failure.
const char* pcomm_last_error(void) { return pcomm::last_error_text(); }
int pcomm_port_status(int port) { return Driver::instance().status(port); }
int pcomm_port_folder(char* buf, int size) {
  // fail records the text for pcomm_last_error and returns PCOMM_E_BADARG.
  if (!buf || size < 1) return pcomm::fail(PCOMM_E_BADARG, "no place for the port folder (null or empty buffer)");
  const std::string folder = pcomm::port_folder();
  // Copies as much as fits, leaving room for the terminating zero, and returns the full length; a
  // result of size or more means the text was cut. For example, a 20-character folder in an 8-byte
  // buffer yields 7 characters and returns 20.
  const size_t n = std::min(folder.size(), static_cast<size_t>(size - 1));
  std::memcpy(buf, folder.data(), n);
  buf[n] = '\0';
  return static_cast<int>(folder.size());
}
// The record is cleared by a successful open, which leaves code 0 and holder_port -1.
int pcomm_last_open_failure(struct pcomm_open_failure* out) {
  if (!out) return pcomm::fail(PCOMM_E_BADARG, "no place for the open failure (null pointer)");
  *out = pcomm::last_open_failure();
  return 0;
}

}
