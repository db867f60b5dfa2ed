// console.h - which devices are system consoles, so that no port number can
// ever lead the driver to one (a wrong link or the default COM1 -> ttyS0 on
// a machine whose kernel console is ttyS0).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pcomm {

// The kernel's list of active consoles. TGFMON_CONSOLE_LIST names a file that
// stands in for it (tests list a pseudo-terminal there). Reads the
// environment: call it on the application's thread.
std::string console_list_file();

// The device numbers of the consoles named in `list_file` ("tty0 ttyS0",
// names under /dev, as /sys/class/tty/console/active gives them). A name that
// leads nowhere is left out; a file that cannot be read gives none.
std::vector<dev_t> listed_consoles(const std::string& list_file);

// Whether `rdev` (a character device number) is a console: one of `listed`,
// /dev/console, /dev/tty or a virtual terminal /dev/ttyN (tty0 included).
// Returns the reason for the message, or an empty string.
std::string console_reason(dev_t rdev, const std::vector<dev_t>& listed);

}  // namespace pcomm
