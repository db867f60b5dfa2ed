#include "holder.h"

#include <dirent.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pcomm {
namespace {

std::string program_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF",
// the file given as the filesystem's major:minor in hex and the inode.
// Waiters read "1: -> FLOCK ..." and hold nothing yet.
pid_t flock_owner(const struct stat& node) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, kind, advisory, mode, pid, file;
    if (!(fields >> id >> kind) || kind == "->") continue;
    if (!(fields >> advisory >> mode >> pid >> file) || kind != "FLOCK") continue;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3) continue;
    if (makedev(maj, min) == node.st_dev && ino == node.st_ino) {
      const long p = std::strtol(pid.c_str(), nullptr, 10);
      if (p > 0 && p != getpid()) return static_cast<pid_t>(p);
    }
  }
  return 0;
}

pid_t opener(dev_t rdev) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  const pid_t self = getpid();
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string fd_dir = "/proc/" + std::string(e->d_name) + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;  // another user's process, or gone
    while (dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st;
      if (stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
        found = static_cast<pid_t>(pid);
        break;
      }
    }
    closedir(fds);
    if (found) break;
  }
  closedir(proc);
  return found;
}

}  // namespace

Holder find_holder(const struct stat& node) {
  Holder h;
  h.pid = flock_owner(node);
  if (h.pid == 0) h.pid = opener(node.st_rdev);
  if (h.pid != 0) h.name = program_name(h.pid);
  return h;
}

}  // namespace pcomm
