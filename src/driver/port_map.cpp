/*
 * Maps a port number to a device: an entry comN in the port folder, passed through check_trust
 * first, else a default device by number range unless the environment turns defaults off. Gives
 * the path, a note on its origin and the console list file, or nothing with the reason in why_not.
 */
#include "port_map.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "console.h"
#include "pcomm.h"

namespace pcomm {
namespace {

std::string executable_dir() {
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string exe(buf, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  // /usr/bin/app gives /usr/bin; /app gives /.
  return slash == std::string::npos ? "." : exe.substr(0, slash == 0 ? 1 : slash);
}

bool defaults_enabled() {
  const char* env = std::getenv("TGFMON_PORT_DEFAULTS");
  // Only the exact value 0 turns defaults off.
  return !(env && std::strcmp(env, "0") == 0);
}

}  // namespace

std::string port_folder() {
  const char* env = std::getenv("TGFMON_PORTS");
  if (env && *env) return env;
  return executable_dir() + "/ports";
}

std::string default_device(int port) {
  // COM5 gives /dev/ttyS4, COM103 /dev/ttyUSB3, COM200 /dev/ttyACM0; 33..99 and above 255 give an
  // empty string.
  if (port >= 1 && port <= 32) return "/dev/ttyS" + std::to_string(port - 1);
  if (port >= 100 && port <= 199) return "/dev/ttyUSB" + std::to_string(port - 100);
  if (port >= 200 && port <= 255) return "/dev/ttyACM" + std::to_string(port - 200);
  return {};
}

std::optional<PortPath> resolve_port(int port, std::string* why_not, std::optional<Distrust>* distrust) {
  const std::string folder = port_folder();
  const std::string entry = folder + "/com" + std::to_string(port);
  struct stat st;
  // lstat: a dangling link is still this port's entry (its device is away).
  if (lstat(entry.c_str(), &st) == 0) {
    // A distrusted entry yields nothing, with no fallback to a default device.
    if (auto d = check_trust(folder, entry, geteuid())) {
      if (why_not) {
        *why_not = "com" + std::to_string(port) + ": " + d->path +
                   (d->problem == PCOMM_TRUST_OWNER ? " belongs to uid " + std::to_string(d->owner)
                                                    : std::string(" is writable by group or others")) +
                   ", so " + entry + " is not used";
      }
      if (distrust) *distrust = std::move(d);
      return std::nullopt;
    }
    return PortPath{entry, "entry " + entry, console_list_file()};
  }

  if (defaults_enabled()) {
    std::string dev = default_device(port);
    if (!dev.empty()) return PortPath{dev, "default device " + dev + " (no entry in " + folder + ")", console_list_file()};
  }
  if (why_not) {
    *why_not = "com" + std::to_string(port) + ": no entry com" + std::to_string(port) + " in " + folder +
               (defaults_enabled() ? " and no default device for this number" : " (default devices off)");
  }
  return std::nullopt;
}

}  // namespace pcomm
