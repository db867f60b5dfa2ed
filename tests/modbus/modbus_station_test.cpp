// The Modbus server inside a running station, against simulated meters and
// read with mbpoll: a meter that never answers and one whose device went away
// read the loss the window shows for them, and their state, though no reading
// has come since.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "gbk.h"
#include "qt_wait.h"
#include "sim.h"
#include "station_runner.h"

namespace {

// One QCoreApplication serves the whole test binary. argc and argv are static because Qt keeps
// referring to them for the application's lifetime.
class CoreAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "tgf_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
// gtest takes ownership of the environment and runs its SetUp before the first test.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new CoreAppEnvironment);

// A TCP port free at this moment, for the server's settings (which want a number).
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is left at 0, so the kernel picks a port; getsockname reads that choice back. The
  // port is only known to be free at that moment, since it is released again before the station
  // binds it.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Registers by mbpoll's 1-based numbers: com N's register +k is N*16+k+1.
std::map<int, long> mbpoll(int tcp_port, int first, int count, std::string& out) {
  // Reads count registers from first on unit 1 in a single poll. Stderr is merged into the output
  // so a failure's message reaches the assertion text.
  const std::string cmd = "/usr/bin/mbpoll -m tcp -a 1 -p " + std::to_string(tcp_port) + " -t 3 -r " +
                          std::to_string(first) + " -c " + std::to_string(count) + " -1 -q 127.0.0.1 2>&1";
  out.clear();
  std::map<int, long> regs;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return regs;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) {
    out += buf;
    int reg = 0;
    long value = 0;
    // Only lines of the form "[N]: value" become registers; every line is kept in out for
    // messages.
    if (std::sscanf(buf, "[%d]: %ld", &reg, &value) == 2) regs[reg] = value;
  }
  // pclose gives mbpoll's exit status, and nonzero means the poll failed.
  EXPECT_EQ(pclose(p), 0) << out;
  return regs;
}

// TGFMON_PORTS points the station and the simulator at the same ports folder. TearDown drops the
// station before the simulator.
class ModbusStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const std::string ports = dir_.filePath("ports").toStdString();
    QDir().mkpath(QString::fromStdString(ports));
    setenv("TGFMON_PORTS", ports.c_str(), 1);
    setenv("TGFMON_PORT_DEFAULTS", "0", 1);
    sim_ = std::make_unique<tgfsim::Simulator>(ports);
    paths_.ini = dir_.filePath("tgfmon.ini").toStdString();
    paths_.cfg = dir_.filePath("tgfmon.cfg").toStdString();
  }
  void TearDown() override {
    station_.reset();
    sim_.reset();
  }

  void write(const std::string& path, const std::string& utf8) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The ini and cfg files are stored in GBK, converted from the UTF-8 given.
    f.write(QByteArray::fromStdString(tgf::utf8_to_gbk(utf8)));
  }

  // On each event-loop pass, takes the batch the station has fed and keeps the newest view per
  // port in latest_, then tests pred. Returns whether pred held within ms.
  bool drain_until(const std::function<bool()>& pred, int ms = 10000) {
    return wait_until_events(
        [&] {
          tgf::FeedBatch b = station_->feed().take();
          for (auto& v : b.ports) latest_[v.port] = v;
          return pred();
        },
        ms);
  }

  QTemporaryDir dir_;
  tgf::StationPaths paths_;
  std::unique_ptr<tgfsim::Simulator> sim_;
  std::unique_ptr<tgf::StationRunner> station_;
  std::map<int, tgf::PortView> latest_;
};

// Port 5 never answers. Port 6 vanishes after 1.5 s for two minutes, so it stays gone for the
// whole test.
TEST_F(ModbusStationTest, MbpollReadsTheWindowsLossAndStateOfSilentAndVanishedMeters) {
  ASSERT_EQ(access("/usr/bin/mbpoll", X_OK), 0) << "mbpoll is not installed (scripts/deps.sh installs it)";
  tgfsim::MeterConfig silent;
  silent.port = 5;
  silent.fault = tgfsim::Fault::silent;
  sim_->add(silent);
  tgfsim::MeterConfig vanishing;
  vanishing.port = 6;
  vanishing.fault = tgfsim::Fault::vanish;
  vanishing.vanish_after_ms = 1500;
  vanishing.vanish_for_ms = 120000;
  sim_->add(vanishing);
  const int tcp_port = free_port();
  write(paths_.ini, "[system]\r\nfresh=100\r\nrate=5\r\n[modbus]\r\nenabled=1\r\nport=" + std::to_string(tcp_port) +
                        "\r\n");
  write(paths_.cfg, "[com]\r\ncom5=1,50\r\ncom6=1,50\r\n");
  sim_->start();
  station_ = std::make_unique<tgf::StationRunner>(/*traffic=*/false);
  station_->call([this](tgf::Station& s) { return s.open(paths_); });
  ASSERT_TRUE(station_->call([](tgf::Station& st) { return st.start(); }));

  // Offline alone is not enough for com5: sent > 0 proves it was actually polled.
  ASSERT_TRUE(drain_until([&] {
    return latest_.count(5) && latest_[5].offline && latest_[5].sent > 0 && latest_.count(6) && latest_[6].gone;
  })) << "com5 offline, com6 gone";
  ASSERT_GT(latest_[6].received, 0) << "com6 answered before it went";

  std::string out;
  // com5: never answered; the window shows 100 % and the meter offline.
  auto regs = mbpoll(tcp_port, 5 * 16 + 7, 4, out);
  ASSERT_EQ(regs.size(), 4u) << out;
  EXPECT_EQ(regs[87], 2) << "state: offline\n" << out;
  EXPECT_EQ(regs[88], std::lround(latest_[5].loss * 100)) << "loss as the window's 丢包率\n" << out;
  // 100 % in hundredths is 10000.
  EXPECT_EQ(regs[88], 10000) << out;
  // The two age words are joined high word first; all ones is the value for no reply ever.
  EXPECT_EQ(regs[89] << 16 | regs[90], 0xFFFFFFFFL) << "never answered: the age says never\n" << out;

  // com6: gone after answering; the loss the window shows, whatever it is by then.
  const float before = latest_[6].loss;
  // 6*16+7 = 103, so registers 103 and 104 are com6's state and loss.
  regs = mbpoll(tcp_port, 6 * 16 + 7, 2, out);
  ASSERT_EQ(regs.size(), 2u) << out;
  drain_until([] { return true; });
  const float after = latest_[6].loss;
  EXPECT_EQ(regs[103], 3) << "state: device gone\n" << out;
  EXPECT_GE(regs[104], std::lround(before * 100)) << out;
  EXPECT_LE(regs[104], std::lround(after * 100)) << out;
}

}  // namespace
