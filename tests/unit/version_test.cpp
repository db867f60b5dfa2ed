// Version information in ELF files: the lookup as the about dialog does it,
// the raw queries, and a reader that survives any file.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gbk.h"
#include "version_info.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class VersionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tgf_version_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string put(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

TEST_F(VersionFiles, FileVersionTextFollowsTheFirstTranslation) {
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {VFIX_PROGRAM, "3.2.1.1220"},
      {VFIX_DRIVER, "1.0.0.1"},
      // The text as stored, not rebuilt from the numbers; the Chinese table
      // (second translation) says 9.9.9.9 and must not be used.
      {VFIX_MULTI, "3.2.1.1220 beta"},
      {VFIX_NO_FILE_VERSION, ""},
      {VFIX_NO_TRANSLATION, ""},
      {VFIX_PLAIN, ""},
      {(dir_ / "missing.so").string(), ""},
      {put("readme.txt", "not an ELF file\r\n"), ""},
      {put("empty", ""), ""},
      {(dir_ / "folder").string(), ""},
      {(dir_ / "fifo").string(), ""},  // no writer: must not wait for one
      {"/dev/zero", ""},                // endless: must not read on and on
  };
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  for (const Case& c : cases) EXPECT_EQ(tgf::file_version_text(c.path), c.expected) << c.path;
}

TEST_F(VersionFiles, QueriesReturnRawValues) {
  std::vector<uint8_t> buf;
  ASSERT_TRUE(tgf::read_version_info(VFIX_PROGRAM, buf));
  EXPECT_EQ(buf.size(), tgf::version_info_size(VFIX_PROGRAM));

  std::string v;
  ASSERT_TRUE(tgf::query_version_value(buf, "\\VarFileInfo\\Translation", v));
  EXPECT_EQ(v, std::string("\x04\x08\xA8\x03", 4));
  ASSERT_TRUE(tgf::query_version_value(buf, "\\StringFileInfo\\080403A8\\FileDescription", v));
  EXPECT_EQ(v, tgf::utf8_to_gbk("ZEL电子靶流量计RS485通讯程序") + '\0');  // stored in GBK
  ASSERT_TRUE(tgf::query_version_value(buf, "\\stringfileinfo\\080403a8\\companyname", v));
  EXPECT_EQ(v, tgf::utf8_to_gbk("泽霖仪表有限公司") + '\0');
  EXPECT_FALSE(tgf::query_version_value(buf, "\\StringFileInfo\\040904B0\\FileVersion", v));
  EXPECT_FALSE(tgf::query_version_value(buf, "\\StringFileInfo\\080403A8\\Comments", v));

  // The fixed numbers: signature, layout version, then 3.2 / 1.1220 / 1.0 / 0.0.
  ASSERT_TRUE(tgf::query_version_value(buf, "\\", v));
  ASSERT_EQ(v.size(), 24u);
  uint32_t words[6];
  std::memcpy(words, v.data(), sizeof words);
  EXPECT_EQ(words[0], 0xFEEF04BDu);
  EXPECT_EQ(words[2], (3u << 16) | 2u);
  EXPECT_EQ(words[3], (1u << 16) | 1220u);
  EXPECT_EQ(words[4], 1u << 16);
  EXPECT_EQ(words[5], 0u);

  ASSERT_TRUE(tgf::read_version_info(VFIX_MULTI, buf));
  ASSERT_TRUE(tgf::query_version_value(buf, "\\VarFileInfo\\Translation", v));
  EXPECT_EQ(v, std::string("\x09\x04\xB0\x04\x04\x08\xA8\x03", 8));
  ASSERT_TRUE(tgf::query_version_value(buf, "\\StringFileInfo\\080403A8\\FileVersion", v));
  EXPECT_EQ(v, std::string("9.9.9.9", 8));

  ASSERT_TRUE(tgf::read_version_info(VFIX_NO_TRANSLATION, buf));
  EXPECT_FALSE(tgf::query_version_value(buf, "\\VarFileInfo\\Translation", v));
  EXPECT_TRUE(tgf::query_version_value(buf, "\\StringFileInfo\\080403A8\\FileVersion", v));

  EXPECT_EQ(tgf::version_info_size(VFIX_PLAIN), 0u);
  EXPECT_FALSE(tgf::read_version_info(VFIX_PLAIN, buf));
}

// Damaged copies of a good file: every one gives "no version", none crashes.
TEST_F(VersionFiles, DamagedElfGivesNothing) {
  const std::string good = slurp(VFIX_PROGRAM);
  ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr eh;
  std::memcpy(&eh, good.data(), sizeof eh);

  // The version section's header, to damage it in particular.
  size_t version_shdr = 0;
  {
    Elf64_Shdr names;
    std::memcpy(&names, good.data() + eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr), sizeof names);
    for (size_t i = 0; i < eh.e_shnum; ++i) {
      Elf64_Shdr sh;
      std::memcpy(&sh, good.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
      if (std::strcmp(good.data() + names.sh_offset + sh.sh_name, ".tgf_version") == 0)
        version_shdr = eh.e_shoff + i * sizeof sh;
    }
  }
  ASSERT_NE(version_shdr, 0u);

  auto with = [&](size_t at, const void* bytes, size_t n) {
    std::string s = good;
    std::memcpy(s.data() + at, bytes, n);
    return s;
  };
  const uint64_t huge = ~uint64_t{0} - 7;
  const uint16_t many = 0xFFFF, too_big_entry = 40, bad_index = eh.e_shnum;
  const uint32_t far_name = 0x7FFFFFF0;
  const uint64_t file_size = good.size();
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not ELF", with(1, "XLF", 3)},
      {"32-bit class", with(EI_CLASS, "\x01", 1)},
      {"other byte order", with(EI_DATA, "\x02", 1)},
      {"section table far away", with(offsetof(Elf64_Ehdr, e_shoff), &huge, 8)},
      {"section table past the end", with(offsetof(Elf64_Ehdr, e_shoff), &file_size, 8)},
      {"too many sections", with(offsetof(Elf64_Ehdr, e_shnum), &many, 2)},
      {"odd section entry size", with(offsetof(Elf64_Ehdr, e_shentsize), &too_big_entry, 2)},
      {"name table index out of range", with(offsetof(Elf64_Ehdr, e_shstrndx), &bad_index, 2)},
      {"section data far away", with(version_shdr + offsetof(Elf64_Shdr, sh_offset), &huge, 8)},
      {"section longer than the file", with(version_shdr + offsetof(Elf64_Shdr, sh_size), &file_size, 8)},
      {"section name outside its table", with(version_shdr + offsetof(Elf64_Shdr, sh_name), &far_name, 4)},
  };
  for (const Case& c : cases) {
    std::string path = put("damaged.so", c.bytes);
    EXPECT_EQ(tgf::file_version_text(path), "") << c.what;
    EXPECT_EQ(tgf::version_info_size(path), 0u) << c.what;
  }
  // The section table sits at the end, so any shortened copy loses it.
  for (size_t cut = 0; cut < good.size(); cut += 61)
    EXPECT_EQ(tgf::file_version_text(put("short.so", good.substr(0, cut))), "") << cut;
}

tgf::VersionResource sample_resource() {
  tgf::VersionResource res;
  tgf::parse_version_numbers("3.2.1.1220", res.file_version);
  res.translations = {{0x0804, 0x03A8}, {0x0409, 0x04B0}};
  res.tables = {{"080403A8", {{"FileVersion", "3.2.1.1220"}, {"CompanyName", "\xD4\xF3\xC1\xD8"}}},
                {"040904B0", {{"FileVersion", "x"}}}};
  return res;
}

// A minimal ELF file with extended section numbering (the count in section 0)
// whose last section is the version section.
std::string elf_with_sections(uint64_t count, const std::vector<uint8_t>& resource) {
  const char names[] = "\0.tgf_version";
  const uint64_t names_off = sizeof(Elf64_Ehdr) + count * sizeof(Elf64_Shdr);
  const uint64_t res_off = names_off + sizeof names;
  std::string out(res_off + resource.size(), '\0');
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_shoff = sizeof eh;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shstrndx = SHN_XINDEX;
  std::memcpy(out.data(), &eh, sizeof eh);
  auto put_shdr = [&](uint64_t i, const Elf64_Shdr& sh) {
    std::memcpy(out.data() + sizeof eh + i * sizeof sh, &sh, sizeof sh);
  };
  Elf64_Shdr first{};
  first.sh_size = count;
  first.sh_link = 1;
  put_shdr(0, first);
  Elf64_Shdr names_hdr{};
  names_hdr.sh_type = SHT_STRTAB;
  names_hdr.sh_offset = names_off;
  names_hdr.sh_size = sizeof names;
  put_shdr(1, names_hdr);
  Elf64_Shdr version{};
  version.sh_name = 1;
  version.sh_type = SHT_PROGBITS;
  version.sh_offset = res_off;
  version.sh_size = resource.size();
  put_shdr(count - 1, version);
  std::memcpy(out.data() + names_off, names, sizeof names);
  std::memcpy(out.data() + res_off, resource.data(), resource.size());
  return out;
}

// The reader looks at every section header; a header claiming more sections
// than any program file has is damage, or a huge file would stall the caller
// (a 1 GiB file claiming 16 million sections took seconds).
TEST_F(VersionFiles, SectionCountBeyondAnyProgramIsDamage) {
  const std::vector<uint8_t> res = tgf::encode_version_resource(sample_resource());
  struct Case {
    uint64_t sections;
    const char* expected;
  } cases[] = {{3, "3.2.1.1220"}, {0xFF00 + 1, "3.2.1.1220"}, {(1u << 16) + 1, ""}};
  for (const Case& c : cases)
    EXPECT_EQ(tgf::file_version_text(put("many.so", elf_with_sections(c.sections, res))), c.expected) << c.sections;
}

// Every prefix and every single-byte change of a resource is queried; the
// buffer is exactly as long as the data, so a read past it is a fault the
// address sanitizer reports.
TEST(VersionQuery, BrokenResourceNeverReadsOutside) {
  const std::vector<uint8_t> good = tgf::encode_version_resource(sample_resource());
  const char* queries[] = {"\\VarFileInfo\\Translation", "\\StringFileInfo\\080403A8\\FileVersion",
                           "\\StringFileInfo\\040904B0\\FileVersion", "\\"};
  std::string v;
  for (const char* q : queries) EXPECT_TRUE(tgf::query_version_value(good, q, v)) << q;

  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    for (const char* q : queries) EXPECT_FALSE(tgf::query_version_value(prefix, q, v)) << n << q;
  }
  size_t changed_but_found = 0;
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t b : {uint8_t{0x00}, uint8_t{0x0C}, uint8_t{0xFF}}) {
      std::vector<uint8_t> bad = good;
      bad[at] = b;
      for (const char* q : queries) {
        if (tgf::query_version_value(bad, q, v)) {
          ++changed_but_found;
          EXPECT_LE(v.size(), bad.size());
        }
      }
    }
  }
  EXPECT_GT(changed_but_found, 0u);  // padding and text bytes do not break the tree
}

TEST(VersionQuery, NumbersFromVersionText) {
  struct Case {
    const char* text;
    uint16_t expected[4];
  } cases[] = {
      {"3.2.1.1220", {3, 2, 1, 1220}},
      {"3.2.1.1220 beta", {3, 2, 1, 1220}},
      {"1.0", {1, 0, 0, 0}},
      {"7.99999.1", {7, 65535, 1, 0}},
      {"beta", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    uint16_t out[4];
    tgf::parse_version_numbers(c.text, out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.expected[i]) << c.text << " part " << i;
  }
}

}  // namespace
