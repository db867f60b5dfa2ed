// The port folder is believed only when nobody but root and the program's
// user could have put its entries there; otherwise the port is not opened
// and the log line says which path is at fault and what to do.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "driver_fixture.h"
#include "open_failure.h"
#include "pty.h"
#include "trust.h"

namespace tgftest {
namespace {

// chown and lchown to this uid, and back to 0 before each case, need the tests to run as root; the
// expected texts assume this by naming root as the running user.
constexpr uid_t nobody = 65534;
constexpr int kPort = 8;

// <top>/ports/com8 -> a bare pseudo-terminal; top is a fresh folder in /tmp.
class PortTrustTest : public ::testing::Test {
 protected:
  // ports is made 0700 in a fresh mkdtemp folder, and com8 in it links to the terminal's slave.
  // Defaults are switched off, so only that folder can resolve the port.
  void SetUp() override {
    char tmpl[] = "/tmp/tgftrust-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    ports_ = top_ + "/ports";
    entry_ = ports_ + "/com" + std::to_string(kPort);
    ASSERT_EQ(mkdir(ports_.c_str(), 0700), 0);
    term_ = tgfsim::open_terminal();
    tgfsim::make_link(term_.slave_path, entry_);
    setenv("TGFMON_PORTS", ports_.c_str(), 1);
    setenv("TGFMON_PORT_DEFAULTS", "0", 1);
  }
  void TearDown() override {
    // Closed in case a test left the port open; the result is not checked.
    pcomm_close(kPort);
    tgfsim::close_terminal(term_);
    std::error_code ec;
    std::filesystem::remove_all(top_, ec);
  }
  // Asks the slave side with TIOCGEXCL whether exclusive use is set: 1 after the driver opened the
  // port, 0 when a refused open never took the device.
  int exclusive() const {
    int excl = -1;
    EXPECT_EQ(ioctl(term_.slave, TIOCGEXCL, &excl), 0);
    return excl;
  }
  std::string top_, ports_, entry_;
  tgfsim::Terminal term_;
};

// Write access for group or others on the ports folder refuses the port even with the sticky bit,
// while 0755 is accepted. On the folder above, a plain 0777 is refused but a sticky 01777, as /tmp
// has, is accepted.
TEST_F(PortTrustTest, AFolderOrEntryAnotherUserCouldChangeIsNotUsed) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int code;
    std::string text;  // with {top}, {ports} and {entry} for the paths
  };
  const std::string tail_w = "，出于安全不使用其中的 com8，请执行 chmod go-w {ports}";
  const std::vector<Case> cases = {
      {"good folder 0700", [] {}, 0, ""},
      {"good folder 0755", [this] { chmod(ports_.c_str(), 0755); }, 0, ""},
      {"folder 0777", [this] { chmod(ports_.c_str(), 0777); }, PCOMM_E_UNTRUSTED,
       "com8：端口目录 {ports} 可被其他用户写入" + tail_w},
      {"folder 0775", [this] { chmod(ports_.c_str(), 0775); }, PCOMM_E_UNTRUSTED,
       "com8：端口目录 {ports} 可被其他用户写入" + tail_w},
      {"folder 1777: the sticky bit does not keep others from adding entries",
       [this] { chmod(ports_.c_str(), 01777); }, PCOMM_E_UNTRUSTED,
       "com8：端口目录 {ports} 可被其他用户写入" + tail_w},
      {"entry owned by another user", [this] { lchown(entry_.c_str(), nobody, nobody); },
       PCOMM_E_UNTRUSTED,
       "com8：端口目录中的 {entry} 属于用户 nobody（不是 root，也不是运行本程序的用户 root），出于安全不使用它，"
       "请执行 chown -h root {entry}"},
      {"folder owned by another user", [this] { chown(ports_.c_str(), nobody, nobody); },
       PCOMM_E_UNTRUSTED,
       "com8：端口目录 {ports} 属于用户 nobody（不是 root，也不是运行本程序的用户 root），出于安全不使用其中的 com8，"
       "请执行 chown root {ports}"},
      {"folder above writable", [this] { chmod(top_.c_str(), 0777); }, PCOMM_E_UNTRUSTED,
       "com8：端口目录所在的目录 {top} 可被其他用户写入，出于安全不使用端口目录中的 com8，请执行 chmod go-w {top}"},
      {"folder above writable with the sticky bit, as /tmp",
       [this] { chmod(top_.c_str(), 01777); }, 0, ""},
  };
  // Puts the fixture's real paths into an expected text, replacing every occurrence of each key.
  const auto fill = [&](std::string text) {
    for (const auto& [key, value] : {std::pair{"{top}", top_}, {"{ports}", ports_}, {"{entry}", entry_}}) {
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, std::string(key).size(), value);
    }
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case from the good state.
    ASSERT_EQ(chmod(top_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(ports_.c_str(), 0700), 0);
    // Owners go back to root for the folder and for the link itself; lchown does not follow the
    // link.
    ASSERT_EQ(chown(ports_.c_str(), 0, 0), 0);
    ASSERT_EQ(lchown(entry_.c_str(), 0, 0), 0);
    c.arrange();

    const int code = pcomm_open(kPort);
    EXPECT_EQ(code, c.code) << pcomm_last_error();
    // A successful open is closed at once, so the next case opens afresh.
    if (code == 0) {
      EXPECT_EQ(exclusive(), 1);
      EXPECT_EQ(pcomm_close(kPort), 0);
      continue;
    }
    EXPECT_EQ(exclusive(), 0) << "the refused port's device was taken";
    // The text is asked for by port and code alone, yet must name the same path as the refusal.
    EXPECT_EQ(tgf::open_failure_text(kPort, code), fill(c.text));
    // The last error must name the entry's path, also when the refusal is caused by a folder.
    EXPECT_NE(std::string(pcomm_last_error()).find(entry_), std::string::npos) << pcomm_last_error();
  }
}

// The same rule for an ordinary user: root's folders and the user's own are
// trusted, another user's are not; a user's private group may write.
TEST_F(PortTrustTest, TheProgramsOwnUserAndRootAreTrusted) {
  // check_trust is called without opening, with the user passed in, so a non-root user can be
  // judged while the test runs as root. These cases accept group write only where the owner is not
  // root and the folder's group has the owner's own number.
  constexpr uid_t other = 65533;
  const struct {
    const char* what;
    uid_t folder_owner;
    gid_t folder_group;
    mode_t folder_mode;
    uid_t entry_owner, user;
    int problem, place;
  } cases[] = {
      {"all root's, seen by root", 0, 0, 0700, 0, 0, 0, 0},
      {"all root's, seen by a user", 0, 0, 0755, 0, nobody, 0, 0},
      {"the user's folder and entry", nobody, nobody, 0700, nobody, nobody, 0, 0},
      {"root's folder, the user's entry", 0, 0, 0755, nobody, nobody, 0, 0},
      {"another user's folder", other, other, 0755, nobody, nobody, PCOMM_TRUST_OWNER, PCOMM_TRUST_FOLDER},
      {"another user's entry", nobody, nobody, 0755, other, nobody, PCOMM_TRUST_OWNER, PCOMM_TRUST_ENTRY},
      {"a user's folder, seen by root", nobody, nobody, 0700, 0, 0, PCOMM_TRUST_OWNER, PCOMM_TRUST_FOLDER},
      {"the user's private group may write (umask 002)", nobody, nobody, 0775, nobody, nobody, 0, 0},
      {"a shared group may not", nobody, 0, 0775, nobody, nobody, PCOMM_TRUST_WRITABLE, PCOMM_TRUST_FOLDER},
      {"root's group is no private group", 0, 0, 0775, 0, 0, PCOMM_TRUST_WRITABLE, PCOMM_TRUST_FOLDER},
      {"others may not, private group or not", nobody, nobody, 0757, nobody, nobody, PCOMM_TRUST_WRITABLE,
       PCOMM_TRUST_FOLDER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chown(ports_.c_str(), c.folder_owner, c.folder_group), 0);
    ASSERT_EQ(chmod(ports_.c_str(), c.folder_mode), 0);
    // The entry's group is set to the owner's number as well.
    ASSERT_EQ(lchown(entry_.c_str(), c.entry_owner, c.entry_owner), 0);
    const auto d = pcomm::check_trust(ports_, entry_, c.user);
    // A null result means trusted; 0 stands in for both fields then.
    EXPECT_EQ(d ? d->problem : 0, c.problem);
    EXPECT_EQ(d ? d->place : 0, c.place);
    // The path reported is the entry for an entry problem and the ports folder otherwise.
    if (d) EXPECT_EQ(d->path, c.place == PCOMM_TRUST_ENTRY ? entry_ : ports_);
  }
}

}  // namespace
}  // namespace tgftest
