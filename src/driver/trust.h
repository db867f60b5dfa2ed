// trust.h - whether an entry of the port folder can be believed: another
// local user who could put comN there could make the program open (and log,
// and write into) someone else's terminal.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace pcomm {

struct Distrust {
  int problem = 0;  // PCOMM_TRUST_WRITABLE or PCOMM_TRUST_OWNER
  int place = 0;    // PCOMM_TRUST_FOLDER, _ABOVE or _ENTRY
  std::string path;
  uid_t owner = 0;
  mode_t mode = 0;
};

// Checks `entry` (not followed) inside `folder`, and the folder with every
// folder above it, the way ssh checks a key file: each must belong to root or
// to `user`, and no folder may be writable by group or others, except a
// folder above that has the sticky bit (nobody else can rename what lies in
// it) and a group that is the owner's private group (a user's own primary
// group with no other member; not root's). The entry's own mode is not asked: a link's is always 0777 on Linux
// and a device node's says who may use the device, not where it leads.
// Returns the first fault, nearest the entry first; nothing when all is well.
// A path that cannot be looked at is left to the open to report.
std::optional<Distrust> check_trust(const std::string& folder, const std::string& entry, uid_t user);

}  // namespace pcomm
