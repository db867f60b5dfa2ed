/*
 * Opens a raw, non-blocking pseudo-terminal pair for one simulated meter, reads the line speed a
 * client has set on its slave side, and publishes the slave under a comN name by swapping in a
 * symlink in one step. Every failure throws std::runtime_error carrying errno's text, after
 * closing any descriptor it had already opened.
 */
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tgfsim {
namespace {

// Reads errno at the throw, so callers that close a descriptor first must save errno and put it
// back before calling this.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

Terminal open_terminal() {
  Terminal t;
  t.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.master < 0) fail("open a pseudo-terminal");
  char name[128];
  if (grantpt(t.master) != 0 || unlockpt(t.master) != 0 || ptsname_r(t.master, name, sizeof name) != 0) {
    // close may overwrite errno, so it is saved and restored to make the message name the first
    // failure.
    const int err = errno;
    close(t.master);
    errno = err;
    fail("prepare the pseudo-terminal");
  }
  t.slave_path = name;
  // O_NOCTTY keeps the slave from becoming the process's controlling terminal.
  t.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (t.slave < 0) {
    const int err = errno;
    close(t.master);
    errno = err;
    fail("open " + t.slave_path);
  }
  termios tio;
  if (tcgetattr(t.slave, &tio) == 0) {
    // Raw mode means no echo, line editing or byte translation, so binary replies reach the client
    // unchanged; if tcgetattr fails, the defaults stay.
    cfmakeraw(&tio);
    tcsetattr(t.slave, TCSANOW, &tio);
  }
  fcntl(t.master, F_SETFL, fcntl(t.master, F_GETFL) | O_NONBLOCK);
  return t;
}

void close_terminal(Terminal& t) {
  if (t.master >= 0) close(t.master);
  if (t.slave >= 0) close(t.slave);
  t = Terminal{};
}

unsigned line_baud(const Terminal& t) {
  termios tio;
  // On the master, the terminal settings calls read the slave's settings.
  if (t.master < 0 || tcgetattr(t.master, &tio) != 0) return 0;
  static const struct {
    speed_t code;
    unsigned baud;
  } rates[] = {{B300, 300},   {B600, 600},   {B1200, 1200},   {B1800, 1800},   {B2400, 2400},
               {B4800, 4800}, {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B115200, 115200}};
  const speed_t code = cfgetospeed(&tio);
  for (const auto& r : rates) {
    if (r.code == code) return r.baud;
  }
  // A nonstandard or unlisted rate, such as 57600, gives 0.
  return 0;
}

void make_link(const std::string& target, const std::string& link) {
  const size_t slash = link.rfind('/');
  // The temporary name sits in the same folder, e.g. "ports/com3" gives "ports/.tmp-com3", so the
  // rename stays on one filesystem and replaces an existing link in one step.
  const std::string tmp = (slash == std::string::npos ? std::string() : link.substr(0, slash + 1)) + ".tmp-" +
                          link.substr(slash == std::string::npos ? 0 : slash + 1);
  // Clears a leftover from an earlier failed attempt; otherwise symlink would fail with EEXIST.
  unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) != 0) fail("link " + tmp);
  if (rename(tmp.c_str(), link.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    errno = err;
    fail("link " + link);
  }
}

}  // namespace tgfsim
