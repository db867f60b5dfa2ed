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

// The index of a pseudo-terminal's slave device (/dev/pts/N), or -1 for any
// other device. Slaves use majors 136..143, 256 minors each.
long pty_index(dev_t rdev) {
  const unsigned maj = major(rdev);
  if (maj < 136 || maj > 143) return -1;
  return static_cast<long>((maj - 136) * 256 + minor(rdev));
}

// Whether descriptor `fd` of process `pid` (a /dev/ptmx) is the master of
// pseudo-terminal `index`: its fdinfo names the index.
bool is_master_of(const std::string& fd_dir, const char* fd, long index) {
  std::string info_path = fd_dir;
  info_path.replace(info_path.size() - 2, 2, "fdinfo/");
  std::ifstream in(info_path + fd);
  std::string key;
  while (in >> key) {
    if (key == "tty-index:") {
      long n = -1;
      return in >> n && n == index;
    }
  }
  return false;
}

// A process other than this one that has device `rdev` open; with
// `skip_pty_end`, not one that also holds the master of that pseudo-terminal.
pid_t opener(dev_t rdev, bool skip_pty_end) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  const pid_t self = getpid();
  const long index = skip_pty_end ? pty_index(rdev) : -1;
  const dev_t ptmx = makedev(5, 2);
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string fd_dir = "/proc/" + std::string(e->d_name) + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;  // another user's process, or gone
    bool opens = false, other_end = false;
    while (dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st;
      if (stat((fd_dir + "/" + f->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (st.st_rdev == rdev) opens = true;
      if (index >= 0 && st.st_rdev == ptmx && is_master_of(fd_dir, f->d_name, index)) other_end = true;
    }
    closedir(fds);
    if (opens && !other_end) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  closedir(proc);
  return found;
}

Holder named(pid_t pid) {
  Holder h;
  h.pid = pid;
  if (pid != 0) h.name = program_name(pid);
  return h;
}

}  // namespace

Holder find_holder(const struct stat& node) {
  const pid_t pid = flock_owner(node);
  return named(pid != 0 ? pid : opener(node.st_rdev, false));
}

Holder exclusive_holder(const struct stat& node) {
  const pid_t pid = flock_owner(node);
  return named(pid != 0 ? pid : opener(node.st_rdev, true));
}

}  // namespace pcomm
