#include "device.h"

#include <fcntl.h>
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

#include "last_error.h"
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

int open_device(const std::string& path, const LineSettings& line, DeviceInfo* info,
                const std::function<int(dev_t)>& holder) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return fail(error_class(err), "open " + path, err);
  }
  auto give_up = [fd](int code) {
    close(fd);
    return code;
  };

  termios t;
  if (tcgetattr(fd, &t) != 0) {
    const int err = errno;
    return give_up(fail(PCOMM_E_NOTTY, path + " is not a serial device", err));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    return give_up(fail(PCOMM_E_SYS, "stat " + path, err));
  }
  // Before anything is set: a privileged process gets past the exclusive use,
  // and the settings and flush below would spoil the port that holds it.
  if (const int other = holder(st.st_rdev); other >= 0) {
    return give_up(fail(PCOMM_E_BUSY, path + " is already open as com" + std::to_string(other)));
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

  if (const int r = apply_line(fd, path, line); r != 0) return give_up(r);
  // What waited in the queue before we opened belongs to nobody.
  tcflush(fd, TCIFLUSH);
  return fd;
}

}  // namespace pcomm
