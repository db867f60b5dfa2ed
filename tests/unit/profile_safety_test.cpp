// The profile layer refuses what it could not keep: names that would not read
// back as themselves, and files the user may not write. A replaced file keeps
// its mode and owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "file_bytes.h"
#include "profile.h"

namespace fs = std::filesystem;
using tgf::ProfileError;
using tgf::ProfileFile;

namespace {

constexpr uid_t kNobody = 65534;

class ProfileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tgf_profile_safety_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  static void put(const std::string& path, const std::string& bytes) { put_file_bytes(path, bytes); }
  static std::string get(const std::string& path) { return file_bytes(path); }
  size_t entry_count() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  // Runs `body` in a child as the unprivileged user `nobody` and gives its exit
  // code; -1 when this machine cannot drop to that user.
  int as_nobody(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
      _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
  }
  fs::path dir_;
};

// Each of these names used to be written and then read back as something else:
// a header that is no header, a key that reads as a header or a comment, a
// name found only under another spelling.
TEST_F(ProfileSafetyTest, NamesThatWouldNotReadBackAreRefused) {
  const std::string before = "[system]\r\nfresh=1000\r\n[com]\r\ncom1=1,50\r\n";
  struct Case {
    const char* what;
    std::string section, key;
  } cases[] = {
      {"section ends in a lone GBK lead byte", "\xC7", "k"},
      {"section ends in a lone lead byte after a whole character", "\xD6\xD0\xC7", "k"},
      {"key starts with '['", "system", "[sy\x8Ctem"},
      {"key starts with ';'", "system", ";fresh"},
      {"key with a blank before it", "system", " fresh"},
      {"key with a tab after it", "system", "fresh\t"},
      {"section with a blank after it", "system ", "fresh"},
      {"section with a DOS end-of-file mark before it", "\x1Asystem", "fresh"},
      {"empty key", "system", ""},
      {"key holding '='", "system", "a=b"},
      {"section holding a line break", "sys\ntem", "fresh"},
  };
  for (const Case& c : cases) {
    put(file("a.ini"), before);
    try {
      ProfileFile(file("a.ini")).write_string(c.section, c.key, "1");
      ADD_FAILURE() << "no error: " << c.what;
    } catch (const ProfileError& e) {
      EXPECT_NE(std::string(e.what()).find(file("a.ini")), std::string::npos) << e.what();
    }
    EXPECT_EQ(get(file("a.ini")), before) << c.what;
    EXPECT_EQ(ProfileFile(file("a.ini")).read_string("com", "com1", ""), "1,50") << c.what;
  }
  EXPECT_EQ(entry_count(), 1u);
}

// Close neighbours of the refused names are ordinary names and read back.
TEST_F(ProfileSafetyTest, NamesNearTheRefusedOnesReadBack) {
  struct Case {
    std::string section, key;
  } cases[] = {
      {"\xC7\xE9", "k"},          // a whole double-byte character at the end
      {"\xB5\x5D", "k"},          // a character whose trail byte is ']'
      {"[x", "k"},                // '[' inside the header's name
      {"a]b", "k"},
      {"system", "a[b"},
      {"system", "a;b"},
      {"system", "\x95\x5B"},     // a character whose trail byte is '['
      {"sys tem", "fr esh"},      // blanks inside names
      {"", "k"},
  };
  const std::string path = file("a.ini");
  put(path, "[system]\r\nfresh=1000\r\n");
  for (const Case& c : cases) {
    ProfileFile(path).write_string(c.section, c.key, "v-" + c.key);
    EXPECT_EQ(ProfileFile(path).read_string(c.section, c.key, "(def)"), "v-" + c.key) << c.section << "/" << c.key;
  }
  EXPECT_EQ(ProfileFile(path).read_string("system", "fresh", ""), "1000");
}

// The rename would only need a writable folder; the file's own permission
// decides. The save runs as an ordinary user because root may write anything.
TEST_F(ProfileSafetyTest, FileTheUserMayNotWriteIsNotReplaced) {
  fs::permissions(dir_, fs::perms::all);  // the folder allows the rename
  struct Case {
    const char* what;
    uid_t owner;
    fs::perms mode;
  } cases[] = {
      {"another user's file", 0, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read},
      {"the user's own read-only file", kNobody, fs::perms::owner_read | fs::perms::others_read},
  };
  for (const Case& c : cases) {
    const std::string path = file("tgfmon.ini");
    const std::string old = "[system]\r\nfresh=1000\r\n";
    put(path, old);
    ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
    fs::permissions(path, c.mode);
    int code = as_nobody([&] {
      try {
        ProfileFile(path).write_string("system", "fresh", "500");
        return 1;
      } catch (const ProfileError& e) {
        const std::string m = e.what();
        return m.find(path) != std::string::npos && m.find("Permission denied") != std::string::npos ? 0 : 2;
      }
    });
    if (code == -1) GTEST_SKIP() << "cannot run as an ordinary user here";
    EXPECT_EQ(code, 0) << c.what << " (1: replaced anyway, 2: message lacks the file or the reason)";
    EXPECT_EQ(get(path), old) << c.what;
    EXPECT_EQ(entry_count(), 1u) << c.what;  // no temporary left behind
  }
}

TEST_F(ProfileSafetyTest, ReplacedFileKeepsModeOwnerAndGroup) {
  const std::string path = file("tgfmon.cfg");
  put(path, "[com]\r\ncom1=1,50\r\n");
  ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ProfileFile(path).write_string("com", "com1", "2,50");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(get(path), "[com]\r\ncom1=2,50\r\n");
}

// An ordinary user may write another user's file with an open mode but may not
// give the new file away: the save goes through, the mode is kept.
TEST_F(ProfileSafetyTest, OwnerThatCannotBeKeptDoesNotStopTheSave) {
  fs::permissions(dir_, fs::perms::all);
  const std::string path = file("tgfmon.cfg");
  put(path, "[com]\r\ncom1=1,50\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  int code = as_nobody([&] {
    try {
      ProfileFile(path).write_string("com", "com1", "2,50");
      return 0;
    } catch (const ProfileError&) {
      return 1;
    }
  });
  if (code == -1) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(get(path), "[com]\r\ncom1=2,50\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

}  // namespace
