// A program killed while it held a port, with the simulator (a process of its
// own) keeping the terminal open: the exclusive flag stays on the tty, and
// the next start must still open the port. A live holder still keeps it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "driver_fixture.h"

extern char** environ;

namespace tgftest {
namespace {

constexpr int kPort = 6;
constexpr uid_t nobody = 65534;

struct Child {
  pid_t pid = -1;
  std::string out;  // what it said
};

// Runs `args` with its standard output on a pipe and reads what it says:
// one line, or two after a failure (the log line follows).
Child spawn(const std::vector<std::string>& args) {
  int out[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ), 0) << args[0];
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  const auto line = [&] {
    std::string text;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') text += ch;
    return text;
  };
  c.out = line();
  if (c.out.starts_with("failed")) c.out += "\n" + line() + "\n";
  close(out[0]);
  return c;
}

void end(Child& c, int sig) {
  if (c.pid <= 0) return;
  kill(c.pid, sig);
  int status = 0;
  waitpid(c.pid, &status, 0);
  c.pid = -1;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tgfcrash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Open for an ordinary user to look into, writable by root alone.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    setenv("TGFMON_PORTS", dir_.c_str(), 1);
    setenv("TGFMON_PORT_DEFAULTS", "0", 1);
    const std::string meter = "port=" + std::to_string(kPort) + ",reply=000012345678D204";
    sim_.pid = -1;
    const char* argv[] = {TGFSIM_PROGRAM, "--dir", dir_.c_str(), "--meter", meter.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&sim_.pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const std::string link = dir_ + "/com" + std::to_string(kPort);
    for (int i = 0; i < 500 && access(link.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
    char real[PATH_MAX];
    ASSERT_NE(realpath(link.c_str(), real), nullptr) << "tgfsim made no " << link;
    device_ = real;
    ASSERT_EQ(chmod(device_.c_str(), 0666), 0);
  }
  void TearDown() override {
    pcomm_close(kPort);
    end(sim_, SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static Child holder(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{TGF_PORT_HOLDER};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(std::to_string(kPort));
    return spawn(args);
  }
  // TIOCGEXCL as another process sees it (root gets past the flag to look).
  int exclusive_flag() const {
    const int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int excl = -1;
    ioctl(fd, TIOCGEXCL, &excl);
    close(fd);
    return excl;
  }
  // The meter answers through the port: the port is really ours.
  void expect_meter_answers() {
    const char address = 1;
    ASSERT_EQ(pcomm_write(kPort, &address, 1), 1) << pcomm_last_error();
    char buf[16];
    int n = 0;
    for (int i = 0; i < 200 && n == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      n = pcomm_read(kPort, buf, sizeof buf);
    }
    EXPECT_THAT(std::vector<uint8_t>(buf, buf + std::max(n, 0)), ::testing::ElementsAreArray(sample_reply()));
  }
  std::string dir_;
  std::string device_;
  Child sim_;
};

TEST_F(CrashTest, EveryStartAfterAKilledOneOpensThePort) {
  // As the service manager restarts a crashed program, again and again.
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Child prog = holder();
    ASSERT_EQ(prog.out, "open");
    end(prog, SIGKILL);
    ASSERT_EQ(exclusive_flag(), 1) << "the killed program left no flag: nothing is tested";
  }
  ASSERT_EQ(pcomm_open(kPort), 0) << pcomm_last_error();
  expect_meter_answers();
  ASSERT_EQ(pcomm_close(kPort), 0);
  EXPECT_EQ(exclusive_flag(), 0);
}

TEST_F(CrashTest, ALiveHolderStillKeepsThePortAndIsNamed) {
  Child prog = holder();
  ASSERT_EQ(prog.out, "open");
  ASSERT_EQ(pcomm_open(kPort), PCOMM_E_BUSY);
  pcomm_open_failure f{};
  ASSERT_EQ(pcomm_last_open_failure(&f), 0);
  EXPECT_EQ(f.holder_pid, prog.pid);
  EXPECT_EQ(f.exclusive_stale, 0);
  // A second program is refused as well, and learns the same.
  Child second = holder();
  const std::string pid = std::to_string(prog.pid);
  EXPECT_EQ(second.out, "failed -3 stale=0 holder=" + pid + "\ncom6 无法打开 " + device_ + "：被其他程序占用（进程 " + pid +
                            " tgf_port_holder）\n");
  end(second, SIGKILL);

  end(prog, SIGKILL);
  ASSERT_EQ(pcomm_open(kPort), 0) << pcomm_last_error();
  expect_meter_answers();
}

// An ordinary user cannot clear the flag (the kernel refuses its open with
// EBUSY): it is told what happened and what helps; one start as root does.
TEST_F(CrashTest, AnOrdinaryUserIsToldTheFlagIsLeftOverAndRootClearsIt) {
  Child prog = holder();
  ASSERT_EQ(prog.out, "open");
  end(prog, SIGKILL);

  Child user = holder({"--user", std::to_string(nobody)});
  EXPECT_EQ(user.out, "failed -3 stale=1 holder=0\ncom6 无法打开 " + device_ +
                          "：被标记为独占使用，但没有进程持有它（上次使用它的程序多半被强行结束）；以 root 身份运行一次本程序"
                          "可清除该标记，或关闭仍打开该设备的程序（如模拟器）后重试\n");
  end(user, SIGKILL);

  ASSERT_EQ(pcomm_open(kPort), 0) << pcomm_last_error();
  ASSERT_EQ(pcomm_close(kPort), 0);
  Child again = holder({"--user", std::to_string(nobody)});
  EXPECT_EQ(again.out, "open");
  end(again, SIGKILL);
}

}  // namespace
}  // namespace tgftest
