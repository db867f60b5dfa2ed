// The window ended by the session (SIGTERM at a logout or shutdown, SIGHUP when
// its terminal goes, SIGINT at Ctrl+C) ends as 退出 does, without the question:
// the history holds every reading, the broker hears `offline`, and every port
// is free again (no exclusive mark left on it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

#include "gbk.h"
#include "history_db.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "pcomm.h"
#include "profile.h"
#include "program_run.h"
#include "sim.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tgf::test::slurp;

// Waits for the program's end; a program that does not end is killed.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const int status = tgf::test::wait_exit(pid, limit);
  if (status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return status;
}

TEST(WindowEnd, ASignalEndsTheWindowAsExitDoesWithoutTheQuestion) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path dir = fs::temp_directory_path() / ("tgf-winend-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "ports");
    fs::create_directories(dir / "cfg");
    setenv("TGFMON_PORTS", (dir / "ports").c_str(), 1);
    setenv("TGFMON_PORT_DEFAULTS", "0", 1);
    tgf::test::MosquittoBroker broker;
    ASSERT_EQ(broker.start(), "");
    tgf::test::MqttSubscriber sub(broker.port(), "w/#");
    ASSERT_EQ(sub.start(), "");
    auto sim = std::make_unique<tgfsim::Simulator>((dir / "ports").string());
    tgfsim::MeterConfig m;
    m.port = 41;
    m.total = 1000;
    sim->add(m);
    sim->start();
    // quit=1: the menu's exit would ask; a signal must not wait for an answer.
    std::ofstream(dir / "cfg" / "tgfmon.ini", std::ios::binary)
        << "[system]\r\nfresh=100\r\nquit=1\r\n" << (sig == SIGTERM ? "" : "autostart=1\r\n") << "[mqtt]\r\nenabled=1\r\nhost=127.0.0.1\r\nport="
        << broker.port() << "\r\ntopic=w\r\n";
    std::ofstream(dir / "cfg" / "tgfmon.cfg", std::ios::binary) << "[com]\r\ncom41=1,50,M3,a,8\r\n";

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      // Polling starts by --start, or by the setting 启动后自动开始采集.
      std::string exe = TGF_BIN_DIR "/tgfmon", a1 = sig == SIGTERM ? "--start" : "--config",
                  a2 = sig == SIGTERM ? "--config" : (dir / "cfg").string(), a3 = (dir / "cfg").string();
      char* argv[] = {exe.data(), a1.data(), a2.data(), sig == SIGTERM ? a3.data() : nullptr, nullptr};
      execv(exe.c_str(), argv);
      _exit(127);
    }
    auto readings = [&] {
      int n = 0;
      for (const auto& msg : sub.messages()) n += msg.topic == "w/com41/reading";
      return n;
    };
    ASSERT_TRUE(sub.wait_for([&](const auto&) { return readings() >= 15; }, 20s)) << slurp(dir / "out.txt");
    kill(pid, sig);
    ASSERT_EQ(wait_exit(pid, 15s), 0) << slurp(dir / "out.txt");

    // Every reading the broker saw is in the history's closed minutes.
    tgf::history::HistoryDb db((dir / "cfg" / "tgfmon-history.db").string(), tgf::history::HistoryDb::Mode::read);
    int stored = 0;
    for (const auto& r : db.minutes(41, 0, std::numeric_limits<std::int64_t>::max())) stored += r.replies;
    EXPECT_GE(stored, readings());
    EXPECT_TRUE(sub.wait_for([](const auto& ms) {
      for (const auto& msg : ms)
        if (msg.topic == "w/status" && msg.payload == "offline") return true;
      return false;
    }, 10s));
    // The port is free: no exclusive mark and no lock left behind.
    EXPECT_EQ(pcomm_open(41), 0);
    pcomm_close(41);
    sim.reset();
    fs::remove_all(dir);
  }
}

// A session's end keeps the window's size and page as 退出 does, so that the
// next start opens where the operator left it.
TEST(WindowEnd, SigtermKeepsTheWindowsSizeAndPage) {
  const fs::path dir = fs::temp_directory_path() / ("tgf-winstate-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "ports");
  fs::create_directories(dir / "cfg");
  setenv("TGFMON_PORTS", (dir / "ports").c_str(), 1);
  setenv("TGFMON_PORT_DEFAULTS", "0", 1);
  auto sim = std::make_unique<tgfsim::Simulator>((dir / "ports").string());
  tgfsim::MeterConfig m;
  m.port = 41;
  sim->add(m);
  sim->start();
  // The page comes from the last run; the size and place were never kept.
  std::ofstream(dir / "cfg" / "tgfmon.ini", std::ios::binary)
      << "[system]\r\nfresh=100\r\nquit=1\r\n[window]\r\npage=TabSheet2\r\n";
  std::ofstream(dir / "cfg" / "tgfmon.cfg", std::ios::binary) << "[com]\r\ncom41=1,50,M3,a,8\r\n";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string exe = TGF_BIN_DIR "/tgfmon", a1 = "--start", a2 = "--config", a3 = (dir / "cfg").string(),
                a4 = "--log-dir", a5 = (dir / "logs").string();
    char* argv[] = {exe.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
    execv(exe.c_str(), argv);
    _exit(127);
  }
  // Polling began, so the window's loop runs and hears the signal.
  const auto polling = [&] {
    std::error_code none;
    if (!fs::is_directory(dir / "logs", none)) return false;
    for (const auto& e : fs::directory_iterator(dir / "logs", fs::directory_options::skip_permission_denied))
      if (slurp(e.path()).find("-->") != std::string::npos) return true;
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!polling() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(polling()) << slurp(dir / "out.txt");
  kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid, 15s), 0) << slurp(dir / "out.txt");

  const tgf::ProfileFile ini((dir / "cfg" / "tgfmon.ini").string());
  EXPECT_EQ(ini.read_string("window", "page", ""), "TabSheet2");
  EXPECT_EQ(ini.read_int("window", "width", 0), 741) << "the layout's size, as the window had it";
  EXPECT_EQ(ini.read_int("window", "height", 0), 462);
  EXPECT_NE(ini.read_int("window", "left", -1), -1);
  EXPECT_EQ(ini.read_string("window", "maximized", "?"), "0");
  EXPECT_EQ(ini.read_string("system", "fresh", ""), "100") << "the rest of the file stays";
  sim.reset();
  fs::remove_all(dir);
}

}  // namespace
