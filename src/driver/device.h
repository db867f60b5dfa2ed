// device.h - opening one serial device node and learning what stands behind it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "line.h"

namespace pcomm {

struct DeviceInfo {
  dev_t rdev = 0;   // to refuse a second open of the same device under another number
  bool usb = false;
  int latency_ms = -1;  // the adapter's latency timer, when it has one
  // Spacing of the adapter's deliveries that the frame gap must exceed
  // (zero for a plain UART or a pseudo-terminal).
  std::chrono::microseconds burst_floor{0};
};

// Opens `path` non-blocking and for our use alone (TIOCEXCL and flock),
// checks that it is a serial device with hardware behind it and no console
// (the consoles named in `console_list`, /dev/console, /dev/tty, virtual
// terminals), asks for low latency, drops stale input and applies `line` in
// raw mode. `holder` names the port that already has the device (by its
// device number), or -1. An exclusive flag that no live process explains is
// cleared when this process may (see pcomm_open). A refused device is left
// untouched: a console is
// refused before it is opened, a busy one before any setting. Returns the
// descriptor, or a negative PCOMM_E_* code with the reason recorded for
// pcomm_last_error() and the details in open_details(). `name_holder` looks
// through /proc for the process that holds a busy device; the watcher's
// reopens, which nobody reads the details of, leave it off.
int open_device(const std::string& path, const std::string& console_list, const LineSettings& line,
                DeviceInfo* info, const std::function<int(dev_t)>& holder, bool name_holder = true);

// Gives up the exclusive use taken by open_device and closes `fd`, so the
// next open, by anyone, finds the device free.
void close_device(int fd);

// Applies `line` to an open descriptor; 0 or a negative PCOMM_E_* code.
int apply_line(int fd, const std::string& path, const LineSettings& line);

}  // namespace pcomm
