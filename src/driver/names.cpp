/*
 * Looks up user and group names through the reentrant passwd and group calls, falling back to the
 * number as text, and tests this process's group membership.
 */
#include "names.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace pcomm {

std::string user_name(uid_t uid) {
  passwd pw;
  passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) return pw.pw_name;
  return std::to_string(uid);
}

std::string group_name(gid_t gid) {
  group gr;
  group* found = nullptr;
  char buf[4096];
  if (getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found) return gr.gr_name;
  return std::to_string(gid);
}

bool in_group(gid_t gid) {
  if (getegid() == gid) return true;
  // A call with size 0 only counts the supplementary groups, which sizes the list fetched next.
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

}  // namespace pcomm
