/*
 * Writes a report's bytes to a temporary file beside the target, flushes them to disk, gives the
 * file the old target's mode or 0640, and then renames it over the target. Each failure turns its
 * errno into a Chinese message naming the target, and failures after the temporary file exists
 * remove it.
 */
#include "report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tgf::history {

namespace {
constexpr mode_t kNewFileMode = 0640;
}

std::string write_failure(const std::string& path, int err) {
  std::string why;
  switch (err) {
    case ENOENT: why = "文件夹不存在"; break;
    case EACCES:
    case EPERM: why = "没有写入权限"; break;
    case ENOSPC: why = "磁盘已满"; break;
    case EROFS: why = "文件系统只读"; break;
    case EISDIR: why = "同名的文件夹已存在"; break;
    case ENOTDIR: why = "路径中有一段不是文件夹"; break;
    default: why = std::strerror(err);
  }
  return "无法写入 " + path + "：" + why;
}

std::string temporary_beside(const std::string& path) {
  // The process id keeps two runs writing the same report from sharing one temporary file.
  return path + ".part-" + std::to_string(::getpid());
}

bool put_in_place(const std::string& temporary, const std::string& path, std::string& error) {
  struct stat old {};
  // Only the permission bits are kept; chmod sets them explicitly because open's 0640 is narrowed
  // by the umask.
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : kNewFileMode;
  if (::chmod(temporary.c_str(), mode) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = write_failure(path, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool write_report_file(const std::string& path, std::string_view bytes, std::string& error) {
  const std::string tmp = temporary_beside(path);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    error = write_failure(path, errno);
    return false;
  }
  std::size_t done = 0;
  int err = 0;
  // write() may write fewer bytes than asked or be interrupted, so it is repeated; a return of
  // zero counts as EIO.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync comes before the rename, so the name never points at data not yet on disk.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    error = write_failure(path, err);
    return false;
  }
  return put_in_place(tmp, path, error);
}

}  // namespace tgf::history
