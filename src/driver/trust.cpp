#include "trust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "pcomm.h"

namespace pcomm {
namespace {

bool trusted_owner(uid_t owner, uid_t user) { return owner == 0 || owner == user; }

// A user's private group (the owner's own primary group, with nobody else
// listed in it) gives its write permission to the owner alone: under umask
// 002 every folder a user makes is group-writable so.
bool private_group(const struct stat& st) {
  if (st.st_uid == 0) return false;
  passwd pw;
  passwd* owner = nullptr;
  char pw_buf[4096];
  if (getpwuid_r(st.st_uid, &pw, pw_buf, sizeof pw_buf, &owner) != 0 || !owner || owner->pw_gid != st.st_gid) {
    return false;
  }
  group gr;
  group* found = nullptr;
  char gr_buf[8192];
  if (getgrgid_r(st.st_gid, &gr, gr_buf, sizeof gr_buf, &found) != 0 || !found) return false;
  for (char** member = found->gr_mem; *member; ++member) {
    if (std::strcmp(*member, owner->pw_name) != 0) return false;
  }
  return true;
}

std::optional<Distrust> check_folder(const std::string& path, int place, uid_t user) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!trusted_owner(st.st_uid, user)) return Distrust{PCOMM_TRUST_OWNER, place, path, st.st_uid, st.st_mode};
  const bool sticky_above = place == PCOMM_TRUST_ABOVE && (st.st_mode & S_ISVTX);
  const bool others_write = (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !private_group(st));
  if (others_write && !sticky_above) {
    return Distrust{PCOMM_TRUST_WRITABLE, place, path, st.st_uid, st.st_mode};
  }
  return std::nullopt;
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::optional<Distrust> check_trust(const std::string& folder, const std::string& entry, uid_t user) {
  struct stat st;
  if (lstat(entry.c_str(), &st) == 0 && !trusted_owner(st.st_uid, user)) {
    return Distrust{PCOMM_TRUST_OWNER, PCOMM_TRUST_ENTRY, entry, st.st_uid, st.st_mode};
  }
  // A link standing for the folder could be re-pointed by its owner.
  if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !trusted_owner(st.st_uid, user)) {
    return Distrust{PCOMM_TRUST_OWNER, PCOMM_TRUST_FOLDER, folder, st.st_uid, st.st_mode};
  }
  if (auto d = check_folder(folder, PCOMM_TRUST_FOLDER, user)) return d;
  // The folders above, both along the path as written (where a link to the
  // folder sits) and along where the folder really lies.
  std::string written = folder;
  if (written.empty() || written.front() != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) written = std::string(cwd) + "/" + written;
  }
  char real[PATH_MAX];
  for (const std::string& start : {written, std::string(realpath(folder.c_str(), real) ? real : written.c_str())}) {
    for (std::string above = parent_of(start);; above = parent_of(above)) {
      if (auto d = check_folder(above, PCOMM_TRUST_ABOVE, user)) return d;
      if (above == "/") break;
    }
  }
  return std::nullopt;
}

}  // namespace pcomm
