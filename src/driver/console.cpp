/*
 * Tells whether a character device is a console. console_list_file chooses the list (an
 * environment override or the sysfs active list), listed_consoles turns each whitespace-separated
 * name into a device number by stat on the node or through sysfs, and console_reason checks that
 * list first, then the fixed terminal numbers. An unreadable list yields no entries; an empty
 * reason means not a console.
 */
#include "console.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pcomm {
namespace {

// Fixed by the kernel (Documentation/admin-guide/devices.txt): major 4 minors
// 0..63 are the virtual terminals, 5:0 is /dev/tty and 5:1 /dev/console.
constexpr unsigned vt_major = 4;
constexpr unsigned vt_last_minor = 63;
constexpr unsigned tty_aux_major = 5;

bool char_device(const std::string& path, dev_t* rdev) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  *rdev = st.st_rdev;
  return true;
}

// /sys/class/tty/<name>/dev holds "major:minor", also where /dev lacks the node.
bool sysfs_device(const std::string& name, dev_t* rdev) {
  std::ifstream in("/sys/class/tty/" + name + "/dev");
  unsigned maj = 0, min = 0;
  char colon = 0;
  // The sysfs file reads like 4:1; anything without the colon is rejected.
  if (!(in >> maj >> colon >> min) || colon != ':') return false;
  *rdev = makedev(maj, min);
  return true;
}

}  // namespace

std::string console_list_file() {
  const char* env = std::getenv("TGFMON_CONSOLE_LIST");
  if (env && *env) return env;
  return "/sys/class/tty/console/active";
}

std::vector<dev_t> listed_consoles(const std::string& list_file) {
  std::vector<dev_t> out;
  std::ifstream in(list_file);
  std::string name;
  while (in >> name) {
    dev_t rdev = 0;
    // A name starting with '/' is taken as a path; any other is looked for under /dev, and only a
    // plain name without '/' falls back to sysfs.
    const std::string path = name[0] == '/' ? name : "/dev/" + name;
    if (char_device(path, &rdev) || (name.find('/') == std::string::npos && sysfs_device(name, &rdev))) {
      out.push_back(rdev);
    }
  }
  return out;
}

std::string console_reason(dev_t rdev, const std::vector<dev_t>& listed) {
  for (dev_t c : listed) {
    if (c == rdev) return "it is an active kernel console";
  }
  // Example: 4:1 not listed is a virtual terminal; 4:64 matches no rule here and gives an empty
  // reason.
  if (major(rdev) == vt_major && minor(rdev) <= vt_last_minor) return "it is a virtual terminal";
  if (major(rdev) == tty_aux_major && minor(rdev) == 0) return "it is the controlling terminal /dev/tty";
  if (major(rdev) == tty_aux_major && minor(rdev) == 1) return "it is /dev/console";
  return {};
}

}  // namespace pcomm
