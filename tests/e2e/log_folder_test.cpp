// The traffic log folder kept by the real program, the window and the service
// alike: a past day left plain is compressed (zcat reads it back), and the
// folder is brought within log_mb, the oldest whole file first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "sim.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tgf::test::slurp;

// Builds the file name the program is expected to give the log of the local day `days_ago` days
// back, by subtracting whole 86400-second days from now, so 1 gives yesterday's
// tgfmon-YYYY-MM-DD.log.
std::string day_name(int days_ago) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days_ago) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "tgfmon-%Y-%m-%d.log", &tm);
  return buf;
}

// Collects everything zcat prints for the file, so a compressed log can be compared byte for byte
// with the text written before it; if popen fails, a marker string comes back, and it matches no
// expected content.
std::string zcat(const fs::path& p) {
  std::string out;
  FILE* f = ::popen(("zcat '" + p.string() + "'").c_str(), "r");
  if (!f) return "<popen failed>";
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

// Each face runs the same scenario in a fresh folder: one program launch, one wait for the folder
// to be tidied, one shutdown and the checks after it.
TEST(LogFolder, TheWindowAndTheServiceCompressPastDaysAndKeepLogMb) {
  struct Face {
    const char* name;
    std::vector<std::string> args;
  } faces[] = {{"service", {"--headless"}}, {"window", {"--start"}}};
  for (const Face& face : faces) {
    SCOPED_TRACE(face.name);
    // The test's own pid is in the folder name, so parallel runs do not share a folder, and
    // remove_all clears anything an earlier run with the same pid left behind.
    const fs::path dir = fs::temp_directory_path() / ("tgf-logfolder-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "ports");
    fs::create_directories(dir / "cfg" / "logs");
    // Both variables are set before the fork, so the child program inherits them and finds the
    // simulator's ports.
    setenv("TGFMON_PORTS", (dir / "ports").c_str(), 1);
    setenv("TGFMON_PORT_DEFAULTS", "0", 1);
    auto sim = std::make_unique<tgfsim::Simulator>((dir / "ports").string());
    tgfsim::MeterConfig m;
    m.port = 41;
    sim->add(m);
    sim->start();
    // log_mb=2 is the bound checked at the end as 2u << 20 bytes, and logs is the folder the test
    // seeds and watches under cfg.
    std::ofstream(dir / "cfg" / "tgfmon.ini", std::ios::binary)
        << "[system]\r\nfresh=100\r\nquit=1\r\nlog_dir=logs\r\nlog_mb=2\r\n";
    // The definition of com41 matches the simulated meter on port 41, so today's log is expected
    // to gain com41 traffic.
    std::ofstream(dir / "cfg" / "tgfmon.cfg", std::ios::binary) << "[com]\r\ncom41=1,50,M3,a,8\r\n";
    // Yesterday's traffic, left plain by a run that ended before midnight, and
    // an old day big enough alone to break the bound of 2 MB.
    const fs::path logs = dir / "cfg" / "logs";
    std::string yesterday;
    // Lines are appended until the text reaches 400000 bytes, and each one carries its own
    // counter, so a truncated or reordered decompression cannot pass the comparison.
    for (int i = 0; yesterday.size() < 400000; ++i)
      yesterday += "[23:59:59]:com" + std::to_string(i % 256) + "-->01 #" + std::to_string(i) + "\n";
    std::ofstream(logs / day_name(1), std::ios::binary) << yesterday;
    {
      std::mt19937 rng(1);
      // 3 << 20 is 3 MiB, more than the 2 MiB bound on its own, so the bound can only be met once
      // this oldest file is gone. Seed 1 makes the bytes the same on every run.
      std::string noise(3 << 20, '\0');
      for (char& c : noise) c = static_cast<char>(rng());
      std::ofstream(logs / (day_name(3) + ".gz"), std::ios::binary) << noise;
    }

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child's stdout and stderr go to out.txt, which the failure messages below print.
      const int out = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      // The offscreen platform lets the window face run without a display.
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      std::vector<std::string> args = {TGF_BIN_DIR "/tgfmon"};
      args.insert(args.end(), face.args.begin(), face.args.end());
      args.push_back("--config");
      args.push_back((dir / "cfg").string());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // The child exits with 127 if execv fails, so it never goes on to run the test's own code.
      _exit(127);
    }
    const fs::path today = logs / day_name(0);
    const fs::path gz = logs / (day_name(1) + ".gz");
    // All four results must hold at once: yesterday compressed, its plain file gone, the old day
    // deleted, and today's log holding traffic from com41.
    auto kept = [&] {
      return fs::exists(gz) && !fs::exists(logs / day_name(1)) && !fs::exists(logs / (day_name(3) + ".gz")) &&
             fs::exists(today) && slurp(today).find("com41 <--") != std::string::npos;
    };
    // The folder is polled every 50 ms for at most 30 s.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!kept() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(kept()) << slurp(dir / "out.txt");
    // The program gets SIGTERM and up to 15 s to exit. A result of -1 means it did not exit, so it
    // is killed and reaped, and the -1 then fails the status check.
    kill(pid, SIGTERM);
    int status = tgf::test::wait_exit(pid, 15s);
    if (status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // A clean exit on SIGTERM gives 0. Death by the signal would show as 128 + 15.
    EXPECT_EQ(status, 0) << slurp(dir / "out.txt");
    EXPECT_EQ(zcat(gz), yesterday);
    std::uintmax_t bytes = 0;
    // The sizes of all files left in the folder are summed after the program has exited.
    for (const auto& e : fs::directory_iterator(logs)) bytes += e.file_size();
    EXPECT_LE(bytes, 2u << 20);
    // The simulator is destroyed before its ports folder is deleted.
    sim.reset();
    fs::remove_all(dir);
  }
}

}  // namespace
