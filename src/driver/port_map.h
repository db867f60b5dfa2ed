// port_map.h - which device node a port number stands for.
//
// An entry comN (a symbolic link or a device node) in the port folder wins.
// The port folder is $TGFMON_PORTS when set, else ports/ beside the
// executable. Without an entry the default rule applies (unless
// TGFMON_PORT_DEFAULTS=0):
//   COM1..COM32    /dev/ttyS0..ttyS31     built-in UARTs, COM1 first as on a PC
//   COM100..COM199 /dev/ttyUSB0..ttyUSB99 USB serial adapters
//   COM200..COM255 /dev/ttyACM0..ttyACM55 USB CDC modems and adapters
// The kernel gives an adapter the lowest free ttyUSB number when it appears
// and keeps it while it stays plugged in, so an adapter keeps its COM number
// while others come and go.
#pragma once

#include <optional>
#include <string>

#include "trust.h"

namespace pcomm {

struct PortPath {
  std::string path;  // what to open; followed again on every reopen
  std::string note;  // where it came from, for error messages
  std::string console_list;  // the file naming the kernel's active consoles
};

// Reads the environment: call it on the application's thread. An entry that
// is there but not trusted (check_trust, for the user this process runs as)
// gives nothing, with `distrust` filled; otherwise `distrust` is left empty.
std::optional<PortPath> resolve_port(int port, std::string* why_not, std::optional<Distrust>* distrust = nullptr);

// $TGFMON_PORTS when set, else ports/ beside the executable.
std::string port_folder();

// The default rule alone (empty when the number has no default device).
std::string default_device(int port);

}  // namespace pcomm
