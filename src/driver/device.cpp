#include "device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "console.h"
#include "holder.h"
#include "last_error.h"
#include "names.h"
#include "pcomm.h"

namespace pcomm {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A USB adapter without a latency timer (cp210x, pl2303, CDC ACM) still
// delivers in USB frames of 1 ms; leave room for a few of them.
constexpr microseconds usb_floor_without_timer{5000};
// Margin over an adapter's latency timer for USB scheduling.
constexpr microseconds latency_margin{3000};

std::string sysfs_device_dir(dev_t rdev) {
  return "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/device";
}

bool is_usb(const std::string& sys_dir) {
  char real[PATH_MAX];
  if (!realpath(sys_dir.c_str(), real)) return false;
  return std::string(real).find("/usb") != std::string::npos;
}

int read_latency_ms(const std::string& sys_dir) {
  std::ifstream in(sys_dir + "/latency_timer");
  int ms = -1;
  if (in >> ms && ms >= 0) return ms;
  return -1;
}

void learn_usb(int fd, DeviceInfo* info) {
  const std::string dir = sysfs_device_dir(info->rdev);
  info->usb = is_usb(dir);
  if (!info->usb) return;
  // Ask for low latency; many USB serial drivers ignore or refuse it, which is
  // why the latency timer is read back afterwards rather than trusted.
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
    ss.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &ss);
  }
  info->latency_ms = read_latency_ms(dir);
  info->burst_floor = info->latency_ms >= 0 ? microseconds{milliseconds{info->latency_ms}} + latency_margin
                                            : usb_floor_without_timer;
}

}  // namespace

int apply_line(int fd, const std::string& path, const LineSettings& line) {
  const int r = kt_apply_line(fd, line.baud, line.data_bits, line.parity);
  if (r != 0) return fail(r == -EIO ? PCOMM_E_GONE : PCOMM_E_SYS, "set line settings on " + path, -r);
  return 0;
}

namespace {

void note_device(const std::string& path) {
  char real[PATH_MAX];
  set_field(open_details().device, realpath(path.c_str(), real) ? std::string(real) : path);
}

// Who may open the device, so that the message can say what would help.
void note_access(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  auto& d = open_details();
  set_field(d.group, group_name(st.st_gid));
  set_field(d.owner, user_name(st.st_uid));
  d.mode = st.st_mode;
  d.in_group = in_group(st.st_gid) ? 1 : 0;
}

// The device, and the entry that led to it when that reads differently.
std::string named(const std::string& path) {
  const std::string device = open_details().device;
  return device == path || device.empty() ? path : device + " (" + path + ")";
}

int refuse_held(const Holder& h, const std::string& path, const std::string& how) {
  auto& d = open_details();
  d.holder_pid = h.pid;
  set_field(d.holder_name, h.name);
  std::string who = h.pid ? " (process " + std::to_string(h.pid) + (h.name.empty() ? "" : " " + h.name) + ")" : "";
  return fail(PCOMM_E_BUSY, named(path) + " is in use by another program" + who + ": " + how);
}

int refuse_busy(const struct stat& node, const std::string& path, const std::string& how, bool name_holder) {
  return refuse_held(name_holder ? find_holder(node) : Holder{}, path, how);
}

// The kernel refused an unprivileged open for the exclusive flag. With no
// live holder to be seen, a killed program left it, and only a privileged
// process may open the device to clear it.
int refuse_exclusive(const struct stat& node, const std::string& path) {
  const Holder h = exclusive_holder(node);
  if (h.pid != 0) return refuse_held(h, path, "exclusive use (TIOCEXCL)");
  open_details().exclusive_stale = 1;
  return fail(PCOMM_E_BUSY, named(path) + " carries an exclusive-use flag (TIOCEXCL) that no live process holds; "
                                          "only a privileged process can clear it");
}

int refuse_console(const std::string& path, const std::string& why) {
  return fail(PCOMM_E_CONSOLE, "refused " + named(path) + ": " + why + ", not a meter's serial port");
}

}  // namespace

int open_device(const std::string& path, const std::string& console_list, const LineSettings& line,
                DeviceInfo* info, const std::function<int(dev_t)>& holder, bool name_holder) {
  note_device(path);
  const auto consoles = listed_consoles(console_list);
  // Looked at before opening: opening a console at all could disturb it.
  struct stat before{};
  const bool looked = stat(path.c_str(), &before) == 0;
  if (looked) {
    if (!S_ISCHR(before.st_mode)) return fail(PCOMM_E_NOTTY, path + " is not a serial device (not a character device)");
    if (const auto why = console_reason(before.st_rdev, consoles); !why.empty()) return refuse_console(path, why);
  }

  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EBUSY && looked) {
      open_details().sys_errno = err;
      return name_holder ? refuse_exclusive(before, path) : refuse_held(Holder{}, path, "exclusive use (TIOCEXCL)");
    }
    const int code = fail(error_class(err), "open " + path, err);
    if (code == PCOMM_E_ACCESS) note_access(path);
    return code;
  }
  // Closes without giving anything back: what was refused was never ours.
  auto give_up = [fd](int code) {
    close(fd);
    return code;
  };

  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    return give_up(fail(PCOMM_E_SYS, "stat " + path, err));
  }
  // The link may have been re-pointed since the look above.
  if (!S_ISCHR(st.st_mode)) return give_up(fail(PCOMM_E_NOTTY, path + " is not a serial device (not a character device)"));
  if (const auto why = console_reason(st.st_rdev, consoles); !why.empty()) return give_up(refuse_console(path, why));
  // Before anything is set: a privileged process gets past the exclusive use,
  // and the settings and flush below would spoil the port that holds it.
  if (const int other = holder(st.st_rdev); other >= 0) {
    open_details().holder_port = other;
    return give_up(fail(PCOMM_E_BUSY, path + " is already open as com" + std::to_string(other)));
  }
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    const int err = errno;
    return give_up(fail(PCOMM_E_NOTTY, path + " is not a serial device", err));
  }
  // The advisory lock stops what TIOCEXCL does not: a second copy as root.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return give_up(refuse_busy(st, path, "locked (flock)", name_holder));
    return give_up(fail(PCOMM_E_SYS, "lock " + path, err));
  }
  // Root gets through another holder's TIOCEXCL; honour it all the same
  // while a live process explains it. A program killed while someone else
  // kept the terminal open (a simulator holds a pseudo-terminal) leaves the
  // flag on the tty, where it would refuse every later open: clear it.
  int excl = 0;
  if (ioctl(fd, TIOCGEXCL, &excl) == 0 && excl) {
    if (const Holder h = exclusive_holder(st); h.pid != 0) {
      return give_up(refuse_held(h, path, "exclusive use (TIOCEXCL)"));
    }
    (void)ioctl(fd, TIOCNXCL);
  }
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) == 0 && ss.type == PORT_UNKNOWN) {
    return give_up(fail(PCOMM_E_NOHW, path + ": serial port without hardware (UART type unknown)"));
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    const int err = errno;
    return give_up(fail(PCOMM_E_SYS, "take exclusive use of " + path, err));
  }
  *info = DeviceInfo{};
  info->rdev = st.st_rdev;
  learn_usb(fd, info);

  if (const int r = apply_line(fd, path, line); r != 0) {
    close_device(fd);
    return r;
  }
  // What waited in the queue before we opened belongs to nobody.
  tcflush(fd, TCIFLUSH);
  return fd;
}

void close_device(int fd) {
  // The exclusive flag lives on the tty, not the descriptor: left set, it
  // would refuse the next open as long as anyone keeps the device open.
  (void)ioctl(fd, TIOCNXCL);
  (void)flock(fd, LOCK_UN);
  close(fd);
}

}  // namespace pcomm
