// The profile-file layer: Windows INI semantics over GBK bytes, writes that keep
// the rest of the file byte for byte, and atomic replacement.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "file_bytes.h"
#include "profile.h"

namespace fs = std::filesystem;
using tgf::ProfileError;
using tgf::ProfileFile;

namespace {

// Each test gets its own fresh folder under /tmp from mkdtemp, so the checks on leftover entries
// never see another test's files; file() builds paths inside it and put/get move whole byte
// strings in and out.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tgf_profile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Gives the owner full rights back before removing the folder, because
  // UnwritableFolderLeavesOldFileIntact leaves it without write permission and remove_all could
  // not delete its entries otherwise.
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  static void put(const std::string& path, const std::string& bytes) { put_file_bytes(path, bytes); }
  static std::string get(const std::string& path) { return file_bytes(path); }
  // Names come in the order the directory yields them, which is unspecified; each comparison that
  // uses this expects one name, or only counts them, so order cannot matter.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir_;
};

// "\xC4\x41" and "\xC4\x61" are two different GBK characters whose second bytes
// happen to be 'A' and 'a'; "\xB5\x5D" ends in the byte of ']'.
const char kSample[] =
    "; settings\r\n"
    "[System]\r\n"
    "  Fresh  =  1000  \r\n"
    "fs=50\r\n"
    ";rate=7\r\n"
    "  ; len=3\r\n"
    "odd=\r\n"
    "bad=12x\r\n"
    "neg= -5\r\n"
    "b1=1\r\n"
    "b0=0\r\n"
    "b2=2\r\n"
    "byes=yes\r\n"
    "no equals sign\r\n"
    "\xC4\x41=upper\r\n"
    "name=\xD6\xD0\xCE\xC4\r\n"
    "[ com ]\n"
    "com3 = 1,50,\xB5\xD8\xD6\xB7\n"
    "[system]\r\n"
    "fs=99\r\n"
    "[\xB5\x5D]\r\n"
    "k=v\r\n"
    "[\xB5\x5D\r\n"
    "k=w\r\n";

// Every case asks with "(def)" as the default, so "(def)" in the table means the key was not
// found, while "" means it was found with an empty value.
TEST_F(ProfileTest, ReadStringFollowsProfileRules) {
  put(file("a.ini"), kSample);
  ProfileFile ini(file("a.ini"));
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"system", "fresh", "1000"},             // case of names, blanks trimmed
      {"SYSTEM", "FS", "50"},                  // first section of a name wins over a later one
      {"system", "rate", "(def)"},             // comment
      {"system", "len", "(def)"},              // indented comment
      {"system", "odd", ""},                   // present but empty is not the default
      {"system", "no equals sign", "(def)"},   // not a key line
      {"system", "\xC4\x41", "upper"},
      {"system", "\xC4\x61", "(def)"},         // double-byte characters compare exactly
      {"system", "name", "\xD6\xD0\xCE\xC4"},
      {"com", "COM3", "1,50,\xB5\xD8\xD6\xB7"},  // LF line ends, blanks inside the header
      {"nosuch", "fresh", "(def)"},
      {"system", "nosuch", "(def)"},
      {"\xB5\x5D", "k", "v"},
      // A trail byte equal to ']' does not close a header: "[\xB5\x5D" names
      // no section (not a section "\xB5"), so its key stays in the one before.
      {"\xB5", "k", "(def)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ini.read_string(c.section, c.key, "(def)"), c.expected) << c.section << "/" << c.key;
}

// Shapes that editors leave in files edited by hand.
TEST_F(ProfileTest, HandEditedFilesReadAsMeant) {
  // Each case is a whole file that must still yield fresh=500 rather than the default 1000: a
  // UTF-8 mark before the header, a doubled CR before LF, and a 0x1A byte right after the value.
  struct Case {
    const char* what;
    const char* bytes;
  } cases[] = {
      {"UTF-8 mark before the first header", "\xEF\xBB\xBF[system]\r\nfresh=500\r\n"},
      {"CR CR LF line ends", "[system]\r\r\nfresh=500\r\r\n"},
      {"DOS end-of-file mark after the last value", "[system]\r\nfresh=500\x1A"},
  };
  for (const Case& c : cases) {
    put(file("a.ini"), c.bytes);
    EXPECT_EQ(ProfileFile(file("a.ini")).read_int("system", "fresh", 1000), 500) << c.what;
  }
}

// Text converts this way: " -5" becomes -5 with the leading blank ignored, while "12x", "yes" and
// an empty value fall back to the default 77. read_bool follows the same reading, so any nonzero
// number such as 2 is true, 0 is false, and text that is no number gives the default passed in.
TEST_F(ProfileTest, ReadIntAndBoolConvertStoredText) {
  put(file("a.ini"), kSample);
  ProfileFile ini(file("a.ini"));
  struct Case {
    const char* key;
    int as_int;  // with default 77
    int as_bool_def_false;
    int as_bool_def_true;
  } cases[] = {
      {"fresh", 1000, 1, 1}, {"neg", -5, 1, 1},  {"bad", 77, 0, 1},  {"odd", 77, 0, 1},
      {"b1", 1, 1, 1},       {"b0", 0, 0, 0},    {"b2", 2, 1, 1},    {"byes", 77, 0, 1},
      {"nosuch", 77, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.read_int("system", c.key, 77), c.as_int) << c.key;
    EXPECT_EQ(ini.read_bool("system", c.key, false), c.as_bool_def_false != 0) << c.key;
    EXPECT_EQ(ini.read_bool("system", c.key, true), c.as_bool_def_true != 0) << c.key;
  }
}

TEST_F(ProfileTest, MissingOrUnreadableFileReadsAsDefaults) {
  // A folder named like the file and a path under missing folders must read as absent, with no
  // exception.
  fs::create_directory(dir_ / "folder.ini");
  for (const std::string& path : {file("none.ini"), file("folder.ini"), file("no/such/dir.ini")}) {
    ProfileFile ini(path);
    EXPECT_EQ(ini.read_string("system", "fresh", "1000"), "1000") << path;
    EXPECT_EQ(ini.read_int("system", "fresh", 1000), 1000) << path;
    EXPECT_TRUE(ini.read_bool("system", "quit", true)) << path;
    // path() returns the path exactly as given, even when nothing exists there.
    EXPECT_EQ(ini.path(), path);
  }
}

TEST_F(ProfileTest, EveryReadSeesTheFileAsItIsNow) {
  // The ProfileFile is built before the file exists and the file is then rewritten under it, so
  // each read must open the file again; a cached copy would give 500 twice.
  ProfileFile ini(file("a.ini"));
  put(file("a.ini"), "[system]\r\nfresh=500\r\n");
  EXPECT_EQ(ini.read_int("system", "fresh", 0), 500);
  put(file("a.ini"), "[system]\r\nfresh=700\r\n");
  EXPECT_EQ(ini.read_int("system", "fresh", 0), 700);
}

// Writing into a missing file creates it: the first write adds the [system] header, each later one
// appends its key after the last, booleans are stored as 0 and 1, and every line ends in CR LF.
TEST_F(ProfileTest, FirstSaveWritesTheNineKeysInOrder) {
  ProfileFile ini(file("tgfmon.ini"));
  ini.write_string("system", "fresh", "1000");
  ini.write_string("system", "fs", "50");
  ini.write_int("system", "rate", 2);
  ini.write_int("system", "len", 3);
  ini.write_bool("system", "ignore", false);
  ini.write_string("system", "ports", "");
  ini.write_int("system", "odd", 0);
  ini.write_bool("system", "quit", true);
  ini.write_int("system", "ig_type", 0);
  EXPECT_EQ(get(file("tgfmon.ini")),
            "[system]\r\nfresh=1000\r\nfs=50\r\nrate=2\r\nlen=3\r\nignore=0\r\nports=\r\n"
            "odd=0\r\nquit=1\r\nig_type=0\r\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"tgfmon.ini"});  // no temporary left behind
}

// Each case writes one key into a given file and expects these exact bytes. In the first case, a
// key matched without regard to case keeps its stored spelling, loses the blanks around it and
// takes the value verbatim, so " 500" is stored as "Fresh= 500". Lines the write does not touch,
// including LF-only ends and blank lines, stay as they were.
TEST_F(ProfileTest, WriteChangesOnlyWhatItMust) {
  struct Case {
    const char* what;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"update in place keeps the key's spelling, other lines and order",
       "; c\r\n[System]\r\n  Fresh = 1000 \r\nfs=50\n\n[com]\r\ncom1=x\r\n", "system", "FRESH", " 500",
       "; c\r\n[System]\r\nFresh= 500\r\nfs=50\n\n[com]\r\ncom1=x\r\n"},
      {"update of the last line without a line break",
       "[com]\r\ncom1=x", "com", "com1", "y", "[com]\r\ncom1=y\r\n"},
      {"new key after the section's last key, before its comments and blank lines",
       "[system]\r\na=1\r\n; note\r\n\r\n[com]\r\ncom1=x\r\n", "system", "b", "2",
       "[system]\r\na=1\r\nb=2\r\n; note\r\n\r\n[com]\r\ncom1=x\r\n"},
      {"new key in a section without keys", "[system]\r\n[com]\r\n", "system", "b", "2",
       "[system]\r\nb=2\r\n[com]\r\n"},
      {"new key after a last line without a line break", "[com]\r\ncom1=x", "com", "com2", "y",
       "[com]\r\ncom1=x\r\ncom2=y\r\n"},
      {"new section at the end", "[com]\r\ncom1=x", "system", "fresh", "1",
       "[com]\r\ncom1=x\r\n[system]\r\nfresh=1\r\n"},
      {"only the first of two same-named sections is written",
       "[a]\r\nk=1\r\n[A]\r\nk=2\r\n", "a", "k", "3", "[a]\r\nk=3\r\n[A]\r\nk=2\r\n"},
      {"new key after a last line ended by a lone CR", "[com]\r\ncom1=x\r", "com", "com2", "y",
       "[com]\r\ncom1=x\r\ncom2=y\r\n"},
      {"new section after a last line ended by a lone CR", "[com]\r\ncom1=x\r", "system", "fresh", "1",
       "[com]\r\ncom1=x\r\n[system]\r\nfresh=1\r\n"},
      {"a UTF-8 mark stays and the header after it is the section's",
       "\xEF\xBB\xBF[system]\r\nfresh=1\r\n", "system", "fs", "2", "\xEF\xBB\xBF[system]\r\nfresh=1\r\nfs=2\r\n"},
      {"new section in a file holding only a UTF-8 mark", "\xEF\xBB\xBF", "system", "fs", "2",
       "\xEF\xBB\xBF[system]\r\nfs=2\r\n"},
      {"GBK names and values", "[\xD6\xD0]\r\n\x95\x5C=1\r\n", "\xD6\xD0", "\x95\x5C",
       "\xD6\xD0\xCE\xC4\x95\x5C", "[\xD6\xD0]\r\n\x95\x5C=\xD6\xD0\xCE\xC4\x95\x5C\r\n"},
  };
  // The file is rewritten before each case, so no case sees what an earlier one saved.
  for (const Case& c : cases) {
    put(file("a.ini"), c.before);
    ProfileFile(file("a.ini")).write_string(c.section, c.key, c.value);
    EXPECT_EQ(get(file("a.ini")), c.after) << c.what;
  }
}

TEST_F(ProfileTest, GbkBytesRoundTrip) {
  ProfileFile ini(file("a.ini"));
  std::string value;
  // Lead bytes run 0x81, 0x86, up to 0xFE: 26 leads, each giving two characters with trail bytes
  // 0x5C and 0x40, for 104 bytes in all. Both trail bytes are also ASCII characters on their own,
  // so the round trip checks that neither is read apart from its lead.
  for (int lead = 0x81; lead <= 0xFE; lead += 5) value += {static_cast<char>(lead), '\x5C', static_cast<char>(lead), '\x40'};
  ini.write_string("\xC9\xE8\xD6\xC3", "\xBC\xFC", value);
  EXPECT_EQ(ini.read_string("\xC9\xE8\xD6\xC3", "\xBC\xFC", ""), value);
}

// Each refused write throws before the file is touched. The value with line breaks would add a
// header and key, the key with LF would split its line, and the key with '=' would read back as a
// different key and value; the last check confirms the bytes are unchanged.
TEST_F(ProfileTest, LineBreakInNameOrValueIsRefused) {
  put(file("a.ini"), "[com]\r\ncom1=x\r\n");
  ProfileFile ini(file("a.ini"));
  EXPECT_THROW(ini.write_string("com", "com1", "y\r\n[system]\r\nfresh=1"), ProfileError);
  EXPECT_THROW(ini.write_string("com", "com\n2", "y"), ProfileError);
  EXPECT_THROW(ini.write_string("com", "a=b", "y"), ProfileError);
  EXPECT_EQ(get(file("a.ini")), "[com]\r\ncom1=x\r\n");
}

TEST_F(ProfileTest, WriteKeepsPermissionsAndFollowsLinks) {
  put(file("real.ini"), "[a]\r\nk=1\r\n");
  fs::permissions(file("real.ini"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("real.ini", dir_ / "link.ini");
  // The write goes through link.ini. Afterwards the link must still be a link and real.ini must
  // hold the new bytes with its old mode, so the replacement is made for the target and not in
  // place of the link.
  ProfileFile(file("link.ini")).write_int("a", "k", 2);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
  EXPECT_EQ(get(file("real.ini")), "[a]\r\nk=2\r\n");
  EXPECT_EQ(fs::status(file("real.ini")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A link whose file does not exist yet (a first save): the file is made where
// the link points, and the link stays.
TEST_F(ProfileTest, WriteThroughLinkToMissingFileCreatesIt) {
  fs::create_directory(dir_ / "etc");
  fs::create_symlink("etc/real.ini", dir_ / "link.ini");
  // Only the link's folder exists, not its target; the first save must create etc/real.ini where
  // the link points rather than replace the link with a regular file.
  ProfileFile(file("link.ini")).write_int("a", "k", 2);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
  EXPECT_EQ(get(file("etc/real.ini")), "[a]\r\nk=2\r\n");
}

// A save aimed at a pipe or a device (a file dialog allows it) must not put a
// regular file in its place.
TEST_F(ProfileTest, SpecialFileIsNotReplaced) {
  // Both the pipe itself and a link to it are tried. After each refusal the pipe must still be a
  // FIFO, and exactly two entries, the pipe and the link, show that no temporary file was left.
  ASSERT_EQ(mkfifo(file("pipe").c_str(), 0600), 0);
  fs::create_symlink("pipe", dir_ / "link");
  for (const std::string& path : {file("pipe"), file("link")}) {
    try {
      tgf::write_file_atomically(path, "[a]\r\nk=1\r\n");
      FAIL() << "no error for " << path;
    } catch (const ProfileError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_fifo(file("pipe"))) << path;
  }
  EXPECT_EQ(entries().size(), 2u);  // no temporary left behind
}

TEST_F(ProfileTest, MissingFolderGivesErrorNamingTheFile) {
  // The folder "gone" does not exist, so the save fails. The message must hold both the path and
  // the system's reason text, and path() on the error returns the same path.
  std::string path = file("gone/tgfmon.ini");
  try {
    ProfileFile(path).write_string("system", "fresh", "1000");
    FAIL() << "no error";
  } catch (const ProfileError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    EXPECT_EQ(e.path(), path);
  }
}

TEST_F(ProfileTest, UnwritableFolderLeavesOldFileIntact) {
  const std::string path = file("tgfmon.ini");
  const std::string old = "[system]\r\nfresh=1000\r\n";
  put(path, old);
  // Without write permission on the folder, no temporary file can be made or renamed there, while
  // the old file stays readable. The access check skips the test when the process may write the
  // folder anyway, as root may.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  if (access(dir_.c_str(), W_OK) == 0)
    GTEST_SKIP() << "this user may write any folder (root); WriteFailureMidwayLeavesOldFileIntact covers the failure";
  try {
    ProfileFile(path).write_string("system", "fresh", "500");
    FAIL() << "no error";
  } catch (const ProfileError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  // After the failed save, the old bytes must still be there.
  EXPECT_EQ(get(path), old);
}

// A file-size limit makes the temporary file's write fail even for root; the
// attempt runs in a child so the limit does not touch the test process.
TEST_F(ProfileTest, WriteFailureMidwayLeavesOldFileIntact) {
  const std::string path = file("tgfmon.cfg");
  const std::string old = "[com]\r\ncom1=1,50\r\n";
  put(path, old);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // SIGXFSZ is ignored so that writing past the limit makes the write call fail instead of
    // killing the child; the 8-byte limit then stops the 4096-byte write partway through.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{8, 8};
    setrlimit(RLIMIT_FSIZE, &lim);
    // The child reports by exit code: 0 for an error naming the path, 2 for an error without it,
    // and 1 when the write returned normally.
    try {
      tgf::write_file_atomically(path, std::string(4096, 'x'));
    } catch (const ProfileError& e) {
      _exit(std::string(e.what()).find(path) != std::string::npos ? 0 : 2);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error raised, 2: message lacks the path";
  // The parent, which has no limit, checks that the old file is unchanged and that tgfmon.cfg is
  // the only entry, so the partial temporary was removed.
  EXPECT_EQ(get(path), old);
  EXPECT_EQ(entries(), std::vector<std::string>{"tgfmon.cfg"});
}

TEST_F(ProfileTest, WholeFileHelpers) {
  // sizeof raw - 1 drops only the literal's closing NUL, so bytes keeps the zero byte in the
  // middle, and the round trip shows that data past it is read and written too.
  const char raw[] = "[com]\r\ncom1=\xD6\xD0\0x\r\n";  // a zero byte inside
  const std::string bytes(raw, sizeof raw - 1);
  tgf::write_file_atomically(file("a.cfg"), bytes);
  EXPECT_EQ(tgf::read_file_bytes(file("a.cfg")), bytes);
  // An empty string makes an empty file, which reads back as "".
  tgf::write_file_atomically(file("a.cfg"), "");
  EXPECT_EQ(tgf::read_file_bytes(file("a.cfg")), "");
  try {
    // ProfileFile reads give defaults for a missing file, but read_file_bytes throws, and the
    // error must name the file.
    tgf::read_file_bytes(file("none.cfg"));
    FAIL() << "no error";
  } catch (const ProfileError& e) {
    EXPECT_NE(std::string(e.what()).find(file("none.cfg")), std::string::npos) << e.what();
  }
}

}  // namespace
