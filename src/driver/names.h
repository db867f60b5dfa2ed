// names.h - user and group names for the messages that say who owns what.
#pragma once

#include <sys/types.h>

#include <string>

namespace pcomm {

// The account's name, or its number when it has none.
std::string user_name(uid_t uid);
std::string group_name(gid_t gid);
// Whether this process has `gid` as its group or among its supplementary groups.
bool in_group(gid_t gid);

}  // namespace pcomm
