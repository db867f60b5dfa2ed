#include "profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <vector>

#include "convert.h"
#include "gbk.h"

namespace tgf {
namespace {

std::string reason(int err) { return std::error_code(err, std::system_category()).message(); }

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// Files edited on other systems carry a stray CR (CR CR LF) or a DOS
// end-of-file mark: both count as blanks, and neither is ever a byte of a GBK character.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1A'; }

// Editors that save UTF-8 put this mark before the first line; it is not part of
// the first header or key.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

size_t body_start(std::string_view text) { return text.starts_with(kUtf8Mark) ? kUtf8Mark.size() : 0; }

// What must follow the text before a line is appended to it: nothing after a
// complete line, LF after a lone CR, else CR LF.
std::string_view line_break_before_append(std::string_view text) {
  if (text.size() <= body_start(text) || text.back() == '\n') return "";
  return text.back() == '\r' ? "\n" : "\r\n";
}

// A GBK lead byte; the byte after it is part of the same character and may
// look like ASCII ('[', ']', letters), so name scans step over the pair.
bool is_lead(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x81 && u <= 0xFE;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (is_lead(a[i]) && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

struct Line {
  enum Kind { kOther, kSection, kKey };
  size_t begin = 0;  // first byte of the line
  size_t end = 0;    // end of its text, before CR LF / LF
  size_t next = 0;   // first byte of the next line (== end when none follows)
  Kind kind = kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
};

Line classify(std::string_view text, size_t begin, size_t end, size_t next) {
  Line line{begin, end, next, Line::kOther, {}, {}};
  std::string_view s = trim(text.substr(begin, end - begin));
  if (s.empty() || s.front() == ';') return line;
  if (s.front() == '[') {
    // The name runs to the last ']' on the line; a header without one names
    // no section and is ignored.
    size_t close = std::string_view::npos;
    for (size_t i = 1; i < s.size(); ++i) {
      if (is_lead(s[i]) && i + 1 < s.size()) {
        ++i;
      } else if (s[i] == ']') {
        close = i;
      }
    }
    if (close != std::string_view::npos) {
      line.kind = Line::kSection;
      line.name = trim(s.substr(1, close - 1));
    }
    return line;
  }
  size_t eq = s.find('=');  // '=' is never the second byte of a GBK character
  if (eq == std::string_view::npos) return line;
  std::string_view key = trim(s.substr(0, eq));
  if (key.empty()) return line;
  line.kind = Line::kKey;
  line.name = key;
  line.value = trim(s.substr(eq + 1));
  return line;
}

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = body_start(text);
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back(classify(text, pos, end, next));
    pos = next;
  }
  return lines;
}

// Where a section's lines are: its header and the line after its last line.
// Only the first section of a name counts, so a duplicate further down a
// hand-edited file never changes what the program reads.
struct SectionSpan {
  size_t header = 0;
  size_t stop = 0;
  bool found = false;
};

SectionSpan find_section(const std::vector<Line>& lines, std::string_view section) {
  SectionSpan span;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Line::kSection || !same_name(lines[i].name, section)) continue;
    span.header = i;
    span.found = true;
    size_t j = i + 1;
    while (j < lines.size() && lines[j].kind != Line::kSection) ++j;
    span.stop = j;
    break;
  }
  return span;
}

// Reads the whole file; false with errno-style err when it cannot.
bool load(const std::string& path, std::string& out, int& err) {
  out.clear();
  // O_NONBLOCK: a FIFO at the path must not hang the program.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    err = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// True when the name ends in a GBK lead byte with no byte of its own after it:
// the header scan would pair that byte with the closing ']'.
bool ends_in_lone_lead(std::string_view name) {
  size_t i = 0;
  while (i < name.size()) {
    if (is_lead(name[i]) && i + 1 < name.size())
      i += 2;
    else if (is_lead(name[i]))
      return true;
    else
      ++i;
  }
  return false;
}

// Why a section or key name could not be found again under the same name once
// written, or nullptr when it reads back. The reader trims blanks around names,
// takes a line starting with ';' for a comment and one starting with '[' for a
// header, and ends a key at the first '='.
const char* unreadable_name(std::string_view name, bool is_key) {
  if (has_line_break(name)) return "含有换行符";
  if (name.size() != trim(name).size()) return "首尾有空白字符";
  if (is_key) {
    if (name.empty()) return "为空";
    if (name.find('=') != std::string_view::npos) return "含有 \"=\"";
    if (name.front() == ';') return "以 \";\" 开头（会被当作注释）";
    if (name.front() == '[') return "以 \"[\" 开头（会被当作节名）";
  } else if (ends_in_lone_lead(name)) {
    return "以不完整的 GBK 字符结尾（会吞掉 \"]\"）";
  }
  return nullptr;
}

}  // namespace

ProfileFile::ProfileFile(std::string path) : path_(std::move(path)) {}

namespace {
std::string value_in(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view def) {
  std::vector<Line> lines = split_lines(text);
  SectionSpan span = find_section(lines, section);
  if (!span.found) return std::string(def);
  for (size_t i = span.header + 1; i < span.stop; ++i)
    if (lines[i].kind == Line::kKey && same_name(lines[i].name, key)) return std::string(lines[i].value);
  return std::string(def);
}
}  // namespace

namespace {
std::atomic<KeyReadObserver> g_key_read_observer{nullptr};
}  // namespace

void set_key_read_observer(KeyReadObserver observer) { g_key_read_observer.store(observer); }

std::string ProfileFile::read_string(std::string_view section, std::string_view key,
                                     std::string_view def) const {
  if (const KeyReadObserver observe = g_key_read_observer.load()) observe(section, key);
  std::string text;
  int err = 0;
  if (!load(path_, text, err)) return std::string(def);
  return value_in(text, section, key, def);
}

ProfileText::ProfileText(std::string bytes) : text_(std::move(bytes)) {}

std::string ProfileText::read_string(std::string_view section, std::string_view key,
                                     std::string_view def) const {
  if (const KeyReadObserver observe = g_key_read_observer.load()) observe(section, key);
  return value_in(text_, section, key, def);
}

int ProfileFile::read_int(std::string_view section, std::string_view key, int def) const {
  // A sentinel that no conversion can produce tells "absent" from "stored".
  std::string text = read_string(section, key, std::string_view("\n", 1));
  if (text == "\n") return def;
  try {
    return str_to_int(text);
  } catch (const ConvertError&) {
    return def;
  }
}

bool ProfileFile::read_bool(std::string_view section, std::string_view key, bool def) const {
  return read_int(section, key, def ? 1 : 0) != 0;
}

void ProfileFile::write_string(std::string_view section, std::string_view key, std::string_view value) {
  // A name the reader would not find again would leave the value where no read
  // reaches it, or hide the keys after it; refuse it before touching the file.
  if (const char* why = unreadable_name(section, false))
    throw ProfileError(path_, "无法写入文件 " + quoted(path_) + "：节名 " + quoted(gbk_to_utf8(section)) + " " + why);
  if (const char* why = unreadable_name(key, true))
    throw ProfileError(path_, "无法写入文件 " + quoted(path_) + "：键名 " + quoted(gbk_to_utf8(key)) + " " + why);
  if (has_line_break(value))
    throw ProfileError(path_, "无法写入文件 " + quoted(path_) + "：值中含有换行符");

  std::string text;
  int err = 0;
  if (!load(path_, text, err) && err != ENOENT)
    // Writing over a file we could not read would lose its other keys.
    throw ProfileError(path_, "无法读取文件 " + quoted(path_) + "：" + reason(err));

  auto entry_for = [&](std::string_view name) {
    std::string e;
    e.append(name).append("=").append(value).append("\r\n");
    return e;
  };
  std::string entry = entry_for(key);

  std::vector<Line> lines = split_lines(text);
  SectionSpan span = find_section(lines, section);
  std::string out;
  if (span.found) {
    bool replaced = false;
    for (size_t i = span.header + 1; i < span.stop && !replaced; ++i) {
      if (lines[i].kind == Line::kKey && same_name(lines[i].name, key)) {
        // The key keeps the spelling it has in the file.
        out = text.substr(0, lines[i].begin) + entry_for(lines[i].name) + text.substr(lines[i].next);
        replaced = true;
      }
    }
    if (!replaced) {
      size_t last = span.header;
      for (size_t i = span.header + 1; i < span.stop; ++i)
        if (lines[i].kind == Line::kKey) last = i;
      size_t at = lines[last].next;
      out = text.substr(0, at);
      if (at == text.size()) out += line_break_before_append(text);  // last line of the file had no break
      out += entry;
      out += text.substr(at);
    }
  } else {
    out = text;
    out += line_break_before_append(text);
    out.append("[").append(section).append("]\r\n").append(entry);
  }
  write_file_atomically(path_, out);
}

void ProfileFile::write_int(std::string_view section, std::string_view key, int value) {
  write_string(section, key, std::to_string(value));
}

void ProfileFile::write_bool(std::string_view section, std::string_view key, bool value) {
  write_string(section, key, value ? "1" : "0");
}

std::string read_file_bytes(const std::string& path) {
  std::string text;
  int err = 0;
  if (!load(path, text, err)) throw ProfileError(path, "无法打开文件 " + quoted(path) + "：" + reason(err));
  return text;
}

void write_file_atomically(const std::string& path, std::string_view bytes, unsigned new_mode) {
  // Replace a link's target, not the link itself; followed by hand because the
  // target may not exist yet (a first save through the link).
  std::string target = path;
  struct stat st {};
  for (int hops = 0; hops < 40 && ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    char link[4096];
    ssize_t n = ::readlink(target.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link) break;
    std::string to(link, static_cast<size_t>(n));
    size_t at = target.rfind('/');
    if (to.front() != '/' && at != std::string::npos) to = target.substr(0, at + 1) + to;
    target = to;
  }
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

  auto fail = [&](int err, const std::string& tmp) {
    if (!tmp.empty()) ::unlink(tmp.c_str());
    throw ProfileError(path, "无法保存文件 " + quoted(path) + "：" + reason(err) + "（请确认文件夹 " +
                                 quoted(dir) + " 存在、可写且磁盘有空间）");
  };

  bool had_old = ::stat(target.c_str(), &st) == 0;
  const struct stat old = st;
  // A pipe or device at the path (a save dialog allows picking one) would be
  // swapped for a regular file by the rename.
  if (had_old && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode))
    throw ProfileError(path, "无法保存文件 " + quoted(path) + "：不是普通文件");
  // The rename needs only a writable folder; a file its owner made read-only
  // (or one of another user) must still not be replaced behind their back.
  if (had_old && S_ISREG(old.st_mode) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    const int err = errno;
    throw ProfileError(path, "无法保存文件 " + quoted(path) + "：" + reason(err) +
                                 "（文件为只读或属于其他用户；请修改文件权限或以有权限的用户保存）");
  }

  static std::atomic<unsigned> counter{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "/." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(new_mode & 0666));
    if (fd < 0 && errno != EEXIST) fail(errno, "");
  }
  if (fd < 0) fail(EEXIST, "");
  if (had_old) {
    // The new file takes the old one's place: same owner and group where this
    // user may give them (only root may give a file away), and the same mode,
    // set after the owner because a change of owner clears set-id bits.
    // EINVAL: an id with no mapping in this user namespace; nothing to keep.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno == EPERM)
      (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // a group the user is in
    // A folder whose file system holds no modes (vfat) refuses; nothing is lost.
    (void)::fchmod(fd, old.st_mode & 07777);
  }

  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      fail(err, tmp);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    fail(err, tmp);
  }
  if (::close(fd) != 0) fail(errno, tmp);
  if (::rename(tmp.c_str(), target.c_str()) != 0) fail(errno, tmp);
  // Make the rename itself durable; a failure here loses nothing already written.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace tgf
