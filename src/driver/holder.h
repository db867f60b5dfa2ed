// holder.h - which other process holds a device, for the message that says
// why a port is busy.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace pcomm {

struct Holder {
  pid_t pid = 0;  // 0: not found
  std::string name;  // its program name (/proc/<pid>/comm)
};

// The process other than this one that holds the device node `node` (as
// stat() gave it): the owner of a flock on the node (/proc/locks, by inode),
// else a process that has the device open (/proc/*/fd, by device number).
// Only what /proc lets this user see; pid 0 when nobody is found.
Holder find_holder(const struct stat& node);

// The live process that explains the device's exclusive flag (TIOCEXCL): the
// owner of a flock on it, else a process other than this one that has it
// open, not counting one that holds the other end of the pseudo-terminal
// (it keeps the terminal alive, as a simulator does, and uses no line).
// pid 0 when nobody does: the program that set the flag was killed.
// Other users' open descriptors are hidden from an unprivileged process.
Holder exclusive_holder(const struct stat& node);

}  // namespace pcomm
