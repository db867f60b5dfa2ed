// Who may have a device: consoles are refused, the device is ours alone
// (also against a second process running as root), close gives it back, and
// each refusal tells a person why.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "console.h"
#include "driver_fixture.h"
#include "kernel_tty.h"
#include "open_failure.h"
#include "pty.h"

namespace tgftest {
namespace {

constexpr uid_t nobody = 65534;

// A bare pseudo-terminal linked as com<port> in the port folder, with no
// simulator behind it: these tests are about the device, not the meter.
class ExclusiveTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    term_ = tgfsim::open_terminal();
    tgfsim::make_link(term_.slave_path, link(9));
  }
  void TearDown() override {
    DriverTest::TearDown();
    tgfsim::close_terminal(term_);
    unsetenv("TGFMON_CONSOLE_LIST");
  }
  std::string link(int port) const { return dir_ + "/com" + std::to_string(port); }
  // The slave's name as the kernel lists consoles: relative to /dev.
  std::string dev_name() const { return term_.slave_path.substr(5); }
  void list_consoles(const std::string& names) {
    const std::string file = dir_ + "/consoles";
    std::ofstream(file) << names << "\n";
    setenv("TGFMON_CONSOLE_LIST", file.c_str(), 1);
  }
  // TIOCGEXCL on the slave, seen through the descriptor the terminal keeps.
  int exclusive() const {
    int excl = -1;
    EXPECT_EQ(ioctl(term_.slave, TIOCGEXCL, &excl), 0);
    return excl;
  }
  static pcomm_open_failure failure() {
    pcomm_open_failure f{};
    EXPECT_EQ(pcomm_last_open_failure(&f), 0);
    return f;
  }
  tgfsim::Terminal term_;
};

TEST_F(ExclusiveTest, AConsoleIsRefusedUntouchedHoweverThePortLeadsToIt) {
  // The console as the user left it: 2400 baud with echo.
  termios before{};
  ASSERT_EQ(tcgetattr(term_.slave, &before), 0);
  cfsetspeed(&before, B2400);
  before.c_lflag |= ECHO;
  ASSERT_EQ(tcsetattr(term_.slave, TCSANOW, &before), 0);
  list_consoles("tty0 " + dev_name());

  ASSERT_EQ(symlink(link(9).c_str(), link(10).c_str()), 0);  // a link to the link
  struct stat st;
  ASSERT_EQ(stat(term_.slave_path.c_str(), &st), 0);
  // A node of its own with the same device number: names differ, the device does not.
  const bool node = mknod(link(11).c_str(), S_IFCHR | 0600, st.st_rdev) == 0;

  for (int port : {9, 10, 11}) {
    if (port == 11 && !node) continue;
    SCOPED_TRACE("com" + std::to_string(port));
    ASSERT_EQ(pcomm_open(port), PCOMM_E_CONSOLE);
    const std::string why = pcomm_last_error();
    EXPECT_NE(why.find("console"), std::string::npos) << why;
    if (port != 11) {
      EXPECT_NE(why.find(term_.slave_path), std::string::npos) << why;
    }
    const auto f = failure();
    EXPECT_EQ(f.port, port);
    EXPECT_EQ(f.code, PCOMM_E_CONSOLE);
    if (port != 11) {
      EXPECT_EQ(std::string(f.device), term_.slave_path);
    }
    EXPECT_EQ(tgf::open_failure_text(port, PCOMM_E_CONSOLE),
              "com" + std::to_string(port) + " 无法打开 " + f.device + "：是系统控制台，不作为仪表串口");
  }
  termios after{};
  ASSERT_EQ(tcgetattr(term_.slave, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B2400)) << "the console's speed was changed";
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "the console was put into raw mode";
  EXPECT_EQ(exclusive(), 0) << "the console was taken for exclusive use";

  // Not listed, the same device is an ordinary port.
  list_consoles("tty0");
  ASSERT_EQ(pcomm_open(9), 0) << pcomm_last_error();
  open_.insert(9);
}

TEST(Consoles, FixedConsolesAndTheListedOnesAreKnownByDeviceNumber) {
  const dev_t listed = makedev(136, 7);
  const struct {
    unsigned maj, min;
    bool console;
  } cases[] = {
      {4, 0, true},    // tty0, the current virtual terminal
      {4, 1, true},    {4, 63, true},  // virtual terminals
      {4, 64, false},  // ttyS0 when it is no console
      {5, 0, true},    // /dev/tty
      {5, 1, true},    // /dev/console
      {5, 2, false},   // /dev/ptmx
      {136, 7, true},  // listed
      {136, 8, false}, {188, 0, false},  // a pseudo-terminal, ttyUSB0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!pcomm::console_reason(makedev(c.maj, c.min), {listed}).empty(), c.console) << c.maj << ":" << c.min;
  }
}

TEST_F(ExclusiveTest, TheConsoleListNamesDevicesAsTheKernelDoes) {
  list_consoles("nosuchtty " + dev_name());
  struct stat st;
  ASSERT_EQ(stat(term_.slave_path.c_str(), &st), 0);
  const auto listed = pcomm::listed_consoles(pcomm::console_list_file());
  EXPECT_THAT(listed, ::testing::Contains(st.st_rdev));
  EXPECT_TRUE(pcomm::listed_consoles(dir_ + "/no-such-file").empty());
}

// A child process holds the device, by flock (as a second tgfmon does, root
// or not) or by TIOCEXCL alone (which does not stop root). It lets go when
// `release` is closed.
struct HeldDevice {
  pid_t pid = -1;
  int release = -1;
  void let_go() {
    if (pid <= 0) return;
    close(release);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
  ~HeldDevice() { let_go(); }
};

enum class Hold { flock, tiocexcl, both };  // both: as the driver holds a device

void hold(const std::string& path, Hold how, HeldDevice& held) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only async-signal-safe calls in the child of a threaded process.
    close(release[1]);
    // A program of its own: it holds nothing of the test's, such as the
    // pseudo-terminal's other end, which only keeps the terminal alive.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != ready[1] && fd != release[0]) close(fd);
    }
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const bool held_it = fd >= 0 && (how == Hold::tiocexcl || flock(fd, LOCK_EX | LOCK_NB) == 0) &&
                         (how == Hold::flock || ioctl(fd, TIOCEXCL) == 0);
    const char verdict = held_it ? 'y' : 'n';
    (void)!write(ready[1], &verdict, 1);
    char c;
    (void)!read(release[0], &c, 1);
    // The flag outlives the descriptor while the test keeps the terminal open.
    if (how != Hold::flock) ioctl(fd, TIOCNXCL);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  held.pid = pid;
  held.release = release[1];
  char verdict = 0;
  ASSERT_EQ(read(ready[0], &verdict, 1), 1);
  close(ready[0]);
  ASSERT_EQ(verdict, 'y') << "the child could not hold " << path;
}

std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST_F(ExclusiveTest, ADeviceHeldByAnotherProcessIsBusyAndTheHolderNamed) {
  for (const Hold how : {Hold::flock, Hold::tiocexcl}) {
    SCOPED_TRACE(how == Hold::flock ? "flock" : "TIOCEXCL");
    HeldDevice held;
    hold(term_.slave_path, how, held);
    // The test runs as root, which the kernel's exclusive use would let in.
    ASSERT_EQ(pcomm_open(9), PCOMM_E_BUSY);
    EXPECT_NE(std::string(pcomm_last_error()).find(std::to_string(held.pid)), std::string::npos) << pcomm_last_error();
    const auto f = failure();
    EXPECT_EQ(f.holder_pid, held.pid);
    EXPECT_EQ(f.holder_port, -1);
    EXPECT_EQ(tgf::open_failure_text(9, PCOMM_E_BUSY), "com9 无法打开 " + term_.slave_path + "：被其他程序占用（进程 " +
                                                           std::to_string(held.pid) + " " + comm_of(held.pid) + "）");
    if (how == Hold::tiocexcl) {
      EXPECT_EQ(exclusive(), 1) << "the refused open cleared the holder's exclusive use";
    }

    held.let_go();
    ASSERT_EQ(pcomm_open(9), 0) << pcomm_last_error();
    EXPECT_EQ(failure().code, 0) << "a successful open leaves an old failure on record";
    EXPECT_EQ(pcomm_close(9), 0);
  }
}

// What another process meets on the device: bit 0 its own flock was refused,
// bit 1 TIOCGEXCL reads set, bit 2 an open as nobody was refused busy,
// bit 3 the open as nobody worked.
int probe_from_another_process(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    int result = 0;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
      if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) result |= 1;
      int excl = 0;
      if (ioctl(fd, TIOCGEXCL, &excl) == 0 && excl) result |= 2;
      close(fd);
    }
    // Raw system calls: this child has one thread and must not take locks.
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, nobody) != 0 ||
        syscall(SYS_setuid, nobody) != 0) {
      _exit(64);
    }
    const int as_nobody = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (as_nobody < 0 && errno == EBUSY) result |= 4;
    if (as_nobody >= 0) result |= 8;
    _exit(result);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ExclusiveTest, AnOpenPortKeepsOthersOutAndCloseLetsThemIn) {
  ASSERT_EQ(chmod(term_.slave_path.c_str(), 0666), 0);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(pcomm_open(9), 0) << pcomm_last_error();
    EXPECT_EQ(exclusive(), 1);
    EXPECT_EQ(probe_from_another_process(term_.slave_path), 1 | 2 | 4) << "flock, TIOCEXCL, busy for nobody";
    ASSERT_EQ(pcomm_close(9), 0);
    EXPECT_EQ(exclusive(), 0) << "close left TIOCEXCL set";
    EXPECT_EQ(probe_from_another_process(term_.slave_path), 8) << "the device stayed held after close";
  }
}

TEST_F(ExclusiveTest, APortWithoutPermissionSaysWhichGroupToJoin) {
  // The device as a serial port is on Debian: root's, read and write for its
  // group alone.
  const group* dialout = getgrnam("dialout");
  ASSERT_EQ(chown(term_.slave_path.c_str(), 0, dialout ? dialout->gr_gid : 0), 0);
  ASSERT_EQ(chmod(term_.slave_path.c_str(), 0660), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string expected = "com9 无法打开 " + term_.slave_path + "：没有权限（把用户加入 dialout 组后重新登录）";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own: dropping root cannot be undone.
  EXPECT_EXIT(
      {
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
          std::fprintf(stderr, "cannot drop privileges\n");
          _exit(3);
        }
        const int code = pcomm_open(9);
        const std::string text = tgf::open_failure_text(9, code);
        std::fprintf(stderr, "code %d: %s\n", code, text.c_str());
        _exit(code == PCOMM_E_ACCESS && text == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A device only its owner may open: no group helps, a udev rule does.
TEST_F(ExclusiveTest, AnOwnerOnlyDeviceSaysWhatHelps) {
  const group* dialout = getgrnam("dialout");
  const struct {
    gid_t group;
    mode_t mode;
    const char* says;
  } cases[] = {
      {0, 0600, "设备属主 root、组 root、权限 0600"},
      {dialout ? dialout->gr_gid : 0, 0640, dialout ? "设备属主 root、组 dialout、权限 0640" : "设备属主 root、组 root、权限 0640"},
  };
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    ASSERT_EQ(chown(term_.slave_path.c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(term_.slave_path.c_str(), c.mode), 0);
    const std::string expected = "com9 无法打开 " + term_.slave_path + "：没有权限（" + c.says +
                                 "，加入用户组无济于事；请加一条 udev 规则让设备属于 dialout 组、权限 0660，"
                                 "再把用户加入 dialout 组后重新登录）";
    EXPECT_EXIT(
        {
          if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(3);
          const int code = pcomm_open(9);
          const std::string text = tgf::open_failure_text(9, code);
          std::fprintf(stderr, "code %d: %s\n", code, text.c_str());
          _exit(code == PCOMM_E_ACCESS && text == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A second copy run by an ordinary user: the kernel refuses its open (the
// holder's TIOCEXCL), and the holder is still named, from its flock.
TEST_F(ExclusiveTest, AnOrdinaryUserMeetingAHeldDeviceLearnsTheHolder) {
  ASSERT_EQ(chmod(term_.slave_path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        HeldDevice held;
        hold(term_.slave_path, Hold::both, held);
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
          std::fprintf(stderr, "cannot drop privileges\n");
          _exit(3);
        }
        const int code = pcomm_open(9);
        pcomm_open_failure f{};
        pcomm_last_open_failure(&f);
        const std::string text = tgf::open_failure_text(9, code);
        std::fprintf(stderr, "code %d errno %d holder %d: %s\n", code, f.sys_errno, f.holder_pid, text.c_str());
        const bool named = text.find("被其他程序占用（进程 " + std::to_string(held.pid)) != std::string::npos;
        _exit(code == PCOMM_E_BUSY && f.sys_errno == EBUSY && f.holder_pid == held.pid && named ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DriverTest, StatusFollowsTheDeviceAcrossItsAbsence) {
  add_meter(meter(3));
  EXPECT_EQ(pcomm_port_status(3), PCOMM_E_BADPORT);
  EXPECT_EQ(pcomm_port_status(-1), PCOMM_E_BADPORT);
  EXPECT_EQ(pcomm_port_status(256), PCOMM_E_BADPORT);
  open_port(3);
  EXPECT_EQ(pcomm_port_status(3), PCOMM_OK);

  const auto await = [](int want) {
    int s = 0;
    for (int i = 0; i < 300 && (s = pcomm_port_status(3)) != want; ++i) std::this_thread::sleep_for(10ms);
    return s;
  };
  sim_->vanish(3, 0ms);
  EXPECT_EQ(await(PCOMM_E_GONE), PCOMM_E_GONE);
  // A query leaves the text of the caller's last failure alone.
  EXPECT_EQ(pcomm_open(256), PCOMM_E_BADPORT);
  const std::string why = pcomm_last_error();
  EXPECT_EQ(pcomm_port_status(3), PCOMM_E_GONE);
  EXPECT_EQ(pcomm_last_error(), why);

  sim_->come_back(3);
  EXPECT_EQ(await(PCOMM_OK), PCOMM_OK);
  request(3);
  EXPECT_THAT(next_block(3, 1), ::testing::ElementsAreArray(sample_reply()));
  close_port(3);
  EXPECT_EQ(pcomm_port_status(3), PCOMM_E_BADPORT);
}

TEST_F(DriverTest, APortWithNoDeviceGivesNoLine) {
  EXPECT_EQ(pcomm_open(5), PCOMM_E_NOPORT);
  EXPECT_EQ(tgf::open_failure_text(5, PCOMM_E_NOPORT), "");
}

}  // namespace
}  // namespace tgftest
