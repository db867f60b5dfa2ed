/*
 * Reads and writes a version resource of nested nodes kept in a named section of a 64-bit ELF
 * file. Fd opens the path without blocking and reads exact byte ranges of a regular file.
 * locate_section walks the section headers to find the section's offset and size, and
 * read_version_info copies it into a buffer. query_version_value walks that node tree by
 * backslash-separated keys, and file_version_text uses it twice: once for the translation, then
 * for the FileVersion string. encode_version_resource builds the same layout from a
 * VersionResource through Tree and emit.
 */
#include "version_info.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tgf {
namespace {

// Matched exactly against section names, with no case folding and no prefix match.
constexpr char kSectionName[] = ".tgf_version";
// The first node's key must equal this exactly; only child keys are compared without regard to
// case.
constexpr char kRootKey[] = "VS_VERSION_INFO";
// No real version resource comes near this; a bigger section is damage.
constexpr uint64_t kMaxSection = 1u << 20;
// Every section header is read in turn; program files have a few dozen, and a
// header claiming millions (a damaged or hostile file) would stall the caller.
constexpr uint64_t kMaxSections = 1u << 16;
// Bytes before each node's key: length (4), value length (4), type (2) and key length (2), all
// little-endian. parse_node reads offsets 0, 4 and 10; emit writes all four.
constexpr size_t kNodeHeader = 12;

// Owns the descriptor and closes it once; copying is deleted so two objects never close the same
// one.
class Fd {
 public:
  explicit Fd(const std::string& path)
      // O_NONBLOCK: a FIFO or device at the path must not hang the caller.
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  // Regular files only; size_ is their length.
  bool ok() {
    // Must run before read_at: size_ stays 0 until here, and read_at then refuses any read of one
    // or more bytes.
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
  }
  uint64_t size() const { return size_; }

  // Exactly len bytes at off, all inside the file.
  bool read_at(uint64_t off, void* dst, uint64_t len) const {
    // Written as a subtraction so off + len cannot overflow. With size 100, off 90 and len 20, the
    // read is refused.
    if (off > size_ || len > size_ - off) return false;
    auto* p = static_cast<char*>(dst);
    while (len > 0) {
      // A short read continues from where it stopped. A zero return (the file shrank) fails
      // instead of looping forever.
      ssize_t n = ::pread(fd_, p, len, static_cast<off_t>(off));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      off += static_cast<uint64_t>(n);
      len -= static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

bool read_shdr(const Fd& f, const Elf64_Ehdr& eh, uint64_t index, Elf64_Shdr& sh) {
  return f.read_at(eh.e_shoff + index * sizeof(Elf64_Shdr), &sh, sizeof sh);
}

// Finds the version section's place in the file; false for anything that is
// not a well-formed 64-bit ELF file of this machine's byte order with it.
bool locate_section(const Fd& f, uint64_t& offset, uint64_t& size) {
  Elf64_Ehdr eh{};
  if (!f.read_at(0, &eh, sizeof eh)) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (eh.e_ident[EI_DATA] != ELFDATA2LSB) return false;
#else
  if (eh.e_ident[EI_DATA] != ELFDATA2MSB) return false;
#endif
  // read_shdr strides by sizeof(Elf64_Shdr), so any other entry size would misread every header.
  if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Elf64_Shdr)) return false;
  if (eh.e_shoff > f.size()) return false;

  // Very many sections: the real count and string-table index sit in section 0.
  uint64_t count = eh.e_shnum;
  uint64_t strndx = eh.e_shstrndx;
  // A zero count or SHN_XINDEX means the real value sits in section 0's sh_size or sh_link.
  if (count == 0 || strndx == SHN_XINDEX) {
    Elf64_Shdr first{};
    if (!read_shdr(f, eh, 0, first)) return false;
    if (count == 0) count = first.sh_size;
    if (strndx == SHN_XINDEX) strndx = first.sh_link;
  }
  // count is also bounded by how many headers fit after e_shoff. For example, a 10000-byte file
  // with e_shoff 8000 allows at most 31.
  if (count == 0 || count > kMaxSections || count > (f.size() - eh.e_shoff) / sizeof(Elf64_Shdr) ||
      strndx >= count)
    return false;

  Elf64_Shdr names_hdr{};
  if (!read_shdr(f, eh, strndx, names_hdr) || names_hdr.sh_type == SHT_NOBITS) return false;
  // The name table may be up to 16 times the section cap before it is refused.
  if (names_hdr.sh_size > kMaxSection * 16) return false;
  std::string names(names_hdr.sh_size, '\0');
  if (!f.read_at(names_hdr.sh_offset, names.data(), names.size())) return false;

  // Section 0 is the null section. The first header with the right name decides, so a damaged one
  // gives false without trying later ones.
  for (uint64_t i = 1; i < count; ++i) {
    Elf64_Shdr sh{};
    if (!read_shdr(f, eh, i, sh)) return false;
    if (sh.sh_name >= names.size()) continue;
    // The name must end inside the table.
    size_t end = names.find('\0', sh.sh_name);
    if (end == std::string::npos) continue;
    if (names.compare(sh.sh_name, end - sh.sh_name, kSectionName) != 0) continue;
    if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || sh.sh_size > kMaxSection) return false;
    // Subtraction form again, so sh_offset + sh_size cannot overflow.
    if (sh.sh_offset > f.size() || sh.sh_size > f.size() - sh.sh_offset) return false;
    offset = sh.sh_offset;
    size = sh.sh_size;
    return true;
  }
  return false;
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16.
size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// All offsets are into the whole buffer, not relative to the node.
struct Node {
  size_t end = 0;  // one past the node's last byte
  std::string_view key;
  size_t value_off = 0;
  size_t value_len = 0;
  size_t children = 0;  // first child's offset (== end when none)
};

// The node at off, which must lie inside [off, limit); every field is checked
// against the node's own length and the node against its parent.
bool parse_node(const std::vector<uint8_t>& buf, size_t off, size_t limit, Node& n) {
  if (limit > buf.size() || off > limit || limit - off < kNodeHeader) return false;
  const uint8_t* p = buf.data() + off;
  size_t length = get32(p);
  size_t value_len = get32(p + 4);
  size_t key_len = get16(p + 10);
  // A node must cover its own header and fit in its parent. So end > off, which keeps the sibling
  // walk moving.
  if (length < kNodeHeader || length > limit - off) return false;
  n.end = off + length;
  size_t key_off = off + kNodeHeader;
  if (key_len > n.end - key_off) return false;
  n.key = std::string_view(reinterpret_cast<const char*>(buf.data() + key_off), key_len);
  // For a node at 0 with a 15-byte key, the key runs 12..27, the value starts at 28, and a 52-byte
  // value puts children at 80.
  n.value_off = align4(key_off + key_len);
  if (n.value_off > n.end || value_len > n.end - n.value_off) return false;
  n.value_len = value_len;
  n.children = align4(n.value_off + value_len);
  // The padding after an unpadded last value may pass the node's end. Clamping to end makes the
  // child loop see no children.
  if (n.children > n.end) n.children = n.end;
  return true;
}

// Only ASCII A–Z are folded. Bytes of 0x80 and above must match exactly.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// --- encoding -----------------------------------------------------------------

struct Tree {
  std::string key;
  uint16_t type = 0;
  std::string value;
  std::vector<Tree> children;
};

void put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  put16(out, at, v & 0xFFFF);
  put16(out, at + 2, v >> 16);
}
void pad4(std::vector<uint8_t>& out) { out.resize(align4(out.size()), 0); }

// The header is reserved as zeros and filled last, because the length is known only after the
// children are written. It counts the padding before each child but not after the last byte.
void emit(std::vector<uint8_t>& out, const Tree& t) {
  pad4(out);
  size_t start = out.size();
  out.resize(start + kNodeHeader, 0);
  out.insert(out.end(), t.key.begin(), t.key.end());
  pad4(out);
  out.insert(out.end(), t.value.begin(), t.value.end());
  for (const Tree& c : t.children) emit(out, c);
  put32(out, start, static_cast<uint32_t>(out.size() - start));
  put32(out, start + 4, static_cast<uint32_t>(t.value.size()));
  put16(out, start + 8, t.type);
  put16(out, start + 10, static_cast<uint32_t>(t.key.size()));
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

}  // namespace

uint32_t version_info_size(const std::string& path) {
  Fd f(path);
  uint64_t offset = 0, size = 0;
  // A missing section and any read or format failure both give 0. The size is at most kMaxSection,
  // so the cast keeps it whole.
  if (!f.ok() || !locate_section(f, offset, size)) return 0;
  return static_cast<uint32_t>(size);
}

bool read_version_info(const std::string& path, std::vector<uint8_t>& buf) {
  Fd f(path);
  uint64_t offset = 0, size = 0;
  if (!f.ok() || !locate_section(f, offset, size)) return false;
  buf.assign(size, 0);
  return f.read_at(offset, buf.data(), size);
}

bool query_version_value(const std::vector<uint8_t>& buf, std::string_view query, std::string& out) {
  Node node;
  if (!parse_node(buf, 0, buf.size(), node) || node.key != kRootKey) return false;
  while (!query.empty()) {
    size_t sep = query.find('\\');
    std::string_view part = query.substr(0, sep);
    query = sep == std::string_view::npos ? std::string_view() : query.substr(sep + 1);
    // Empty parts are skipped, so a leading or doubled backslash changes nothing.
    if (part.empty()) continue;
    bool found = false;
    // The first matching child wins. A malformed sibling before it fails the whole query.
    for (size_t at = node.children; at < node.end;) {
      Node child;
      if (!parse_node(buf, at, node.end, child)) return false;
      if (same_key(child.key, part)) {
        node = child;
        found = true;
        break;
      }
      at = align4(child.end);  // child.end > at, so the walk always advances
    }
    if (!found) return false;
  }
  // An empty query yields the root's own value.
  out.assign(reinterpret_cast<const char*>(buf.data() + node.value_off), node.value_len);
  return true;
}

std::string file_version_text(const std::string& path) {
  if (version_info_size(path) == 0) return "";
  std::vector<uint8_t> buf;
  if (!read_version_info(path, buf)) return "";
  std::string translation;
  // Only the first entry is used: low 16 bits are the language, high 16 the code page, as
  // encode_version_resource packs them. Language 0x0409 with code page 0x04B0 builds
  // "\StringFileInfo\040904B0\FileVersion".
  if (!query_version_value(buf, "\\VarFileInfo\\Translation", translation) || translation.size() < 4) return "";
  auto* t = reinterpret_cast<const uint8_t*>(translation.data());
  char query[64];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\FileVersion", get16(t), get16(t + 2));
  std::string value;
  if (!query_version_value(buf, query, value)) return "";
  // String values are stored with a trailing NUL, which is cut here.
  return value.substr(0, value.find('\0'));
}

std::vector<uint8_t> encode_version_resource(const VersionResource& res) {
  Tree root{kRootKey, 0, {}, {}};
  root.value = le32(0xFEEF04BD) + le32(0x00010000) +
               le32(static_cast<uint32_t>(res.file_version[0]) << 16 | res.file_version[1]) +
               le32(static_cast<uint32_t>(res.file_version[2]) << 16 | res.file_version[3]) +
               le32(static_cast<uint32_t>(res.product_version[0]) << 16 | res.product_version[1]) +
               le32(static_cast<uint32_t>(res.product_version[2]) << 16 | res.product_version[3]);
  if (!res.tables.empty()) {
    Tree sfi{"StringFileInfo", 1, {}, {}};
    for (const VersionStringTable& table : res.tables) {
      Tree t{table.lang_cp, 1, {}, {}};
      // The appended NUL is what file_version_text strips on read.
      for (const auto& [key, value] : table.strings) t.children.push_back(Tree{key, 1, value + '\0', {}});
      sfi.children.push_back(std::move(t));
    }
    root.children.push_back(std::move(sfi));
  }
  if (!res.translations.empty()) {
    Tree trans{"Translation", 0, {}, {}};
    for (auto [lang, cp] : res.translations) trans.value += le32(static_cast<uint32_t>(cp) << 16 | lang);
    root.children.push_back(Tree{"VarFileInfo", 1, {}, {std::move(trans)}});
  }
  std::vector<uint8_t> out;
  emit(out, root);
  return out;
}

// Fills up to four dotted numbers and stops at the first part that does not start with a digit,
// leaving the rest 0. "1.2.70000x" gives 1, 2, 65535, 0, and "v1.2" gives all zeros.
void parse_version_numbers(std::string_view text, uint16_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return;
    uint32_t v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      v = v * 10 + static_cast<uint32_t>(text[pos++] - '0');
      // Capping at every digit keeps v from overflowing however long the digit run is.
      if (v > 0xFFFF) v = 0xFFFF;
    }
    out[part] = static_cast<uint16_t>(v);
    if (pos >= text.size() || text[pos] != '.') return;
    ++pos;
  }
}

}  // namespace tgf
