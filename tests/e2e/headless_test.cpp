// tgfmon --headless as a service runs it: the real program against simulated
// meters, its traffic log read from standard output, stopped by SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gbk.h"
#include "history_db.h"
#include "mosquitto_broker.h"
#include "mqtt_subscriber.h"
#include "pcomm.h"
#include "program_run.h"
#include "sim.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct ServiceRun {
  pid_t pid = -1;
  std::string out_path, err_path;
};

using tgf::test::slurp;

double json_number(const std::string& payload, const std::string& key) {
  const size_t at = payload.find("\"" + key + "\":");
  if (at == std::string::npos) return std::nan("");
  return std::strtod(payload.c_str() + at + key.size() + 3, nullptr);
}

// "[14:03:27] " or "[14:03:27]:" at the start of a line.
bool starts_with_stamp(const std::string& line) {
  if (line.size() < 11 || line[0] != '[' || line[9] != ']' || (line[10] != ' ' && line[10] != ':')) return false;
  for (int i : {1, 2, 4, 5, 7, 8})
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  return line[3] == ':' && line[6] == ':';
}

// The journal's text with the time the service put before each event taken
// away (a traffic line's own time, "[t]:", stays).
std::string without_stamps(const std::string& out) {
  std::istringstream in(out);
  std::string line, text;
  while (std::getline(in, line)) {
    if (starts_with_stamp(line) && line[10] == ' ') line.erase(0, 11);
    text += line + "\n";
  }
  return text;
}

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tgf-headless-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "ports");
    fs::create_directories(dir_ / "cfg");
    setenv("TGFMON_PORTS", (dir_ / "ports").c_str(), 1);
    setenv("TGFMON_PORT_DEFAULTS", "0", 1);
    sim_ = std::make_unique<tgfsim::Simulator>((dir_ / "ports").string());
  }
  void TearDown() override {
    if (run_.pid > 0) {
      kill(run_.pid, SIGKILL);
      waitpid(run_.pid, nullptr, 0);
    }
    sim_.reset();
    fs::remove_all(dir_);
  }

  void write(const fs::path& p, const std::string& utf8) {
    std::ofstream(p, std::ios::binary) << tgf::utf8_to_gbk(utf8);
  }

  void start(std::vector<std::string> args) {
    run_.out_path = (dir_ / "out.txt").string();
    run_.err_path = (dir_ / "err.txt").string();
    run_.pid = fork();
    ASSERT_GE(run_.pid, 0);
    if (run_.pid == 0) {
      const int out = open(run_.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(run_.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      unsetenv("DISPLAY");  // a service has none
      unsetenv("QT_QPA_PLATFORM");
      std::vector<char*> argv;
      static std::string exe = TGF_BIN_DIR "/tgfmon";
      argv.push_back(exe.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
  }

  // Waits for the program to end; its exit status, or -1 after `limit`.
  int wait_exit(std::chrono::milliseconds limit) {
    const int status = tgf::test::wait_exit(run_.pid, limit);
    if (status >= 0) run_.pid = -1;
    return status;
  }

  bool wait_for_output(const std::string& needle, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (slurp(run_.out_path).find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path dir_;
  std::unique_ptr<tgfsim::Simulator> sim_;
  ServiceRun run_;
};

TEST_F(Headless, PollsAtOnceLogsTrafficInUtf8AndClosesEveryPortOnSigterm) {
  for (int p : {41, 42}) {
    tgfsim::MeterConfig m;
    m.port = p;
    m.address = p - 40;
    m.full_scale = 50;
    m.fixed_reply = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};
    sim_->add(m);
  }
  sim_->start();
  // A list index out of its list runs on the default, and says so.
  write(dir_ / "cfg" / "tgfmon.ini", "[system]\r\nfresh=100\r\nrate=99\r\nodd=-1\r\n");
  write(dir_ / "cfg" / "tgfmon.cfg", "[com]\r\ncom41=1,50,M3,1#进水,8\r\ncom42=2,5O,M3,2#,8\r\n");
  start({"--headless", "--traffic", "--config", (dir_ / "cfg").string()});
  ASSERT_TRUE(wait_for_output("]:com42 <--00 00 12 34 56 78 D2 04 ", 5s)) << slurp(run_.out_path);

  kill(run_.pid, SIGTERM);
  ASSERT_EQ(wait_exit(5s), 0) << slurp(run_.err_path);
  const std::string out = without_stamps(slurp(run_.out_path));
  // The scan's lines as the window logs them, in UTF-8.
  EXPECT_EQ(out.rfind("设置文件中 rate=99 超出波特率的选项（0-5），使用默认值 2400\n"
                     "设置文件中 odd=-1 超出校验位的选项（0-4），使用默认值 NONE\n"
                     "com41 ....ok!\ncom42 定义有误（2,5O,M3,2#,8）：\"5O\" 不是数字\ncom42 ....ok!\n",
                     0),
            0u)
      << out;
  EXPECT_NE(out.find("]:com41-->01\n"), std::string::npos);
  EXPECT_NE(slurp(run_.err_path).find("打开2个串口"), std::string::npos);
  for (int p : {41, 42}) {
    EXPECT_EQ(pcomm_open(p), 0) << "com" << p << " still held after the service stopped";
    pcomm_close(p);
  }
}

TEST_F(Headless, ReadingsAndStatesOfTheMetersArriveAtTheBroker) {
  tgf::test::MosquittoBroker broker;
  ASSERT_EQ(broker.start(), "");
  tgf::test::MqttSubscriber sub(broker.port(), "plant/pc1/#");
  ASSERT_EQ(sub.start(), "");
  tgfsim::MeterConfig m;
  m.port = 41;
  m.address = 1;
  m.full_scale = 50;
  m.fixed_reply = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};
  sim_->add(m);
  tgfsim::MeterConfig silent = m;
  silent.port = 42;
  silent.fault = tgfsim::Fault::silent;
  sim_->add(silent);
  sim_->start();
  write(dir_ / "cfg" / "tgfmon.ini", "[system]\r\nfresh=100\r\n[mqtt]\r\nenabled=1\r\nhost=127.0.0.1\r\nport=" +
                                         std::to_string(broker.port()) + "\r\ntopic=plant/pc1\r\n");
  write(dir_ / "cfg" / "tgfmon.cfg", "[com]\r\ncom41=1,50,M3,1#进水,8\r\ncom42=1,50,M3,2#回水,8\r\n");
  start({"--headless", "--config", (dir_ / "cfg").string()});

  auto has = [](const std::vector<tgf::test::MqttMessage>& ms, const std::string& topic, const std::string& part) {
    for (const auto& msg : ms)
      if (msg.topic == topic && msg.payload.find(part) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(sub.wait_for([&](const auto& ms) {
    return has(ms, "plant/pc1/com41/reading", "\"name\":\"1#进水\"") && has(ms, "plant/pc1/com42/state", "offline");
  })) << slurp(run_.out_path);
  for (const auto& msg : sub.messages()) {
    if (msg.topic != "plant/pc1/com41/reading") continue;
    EXPECT_NE(msg.payload.find("\"port\":41,"), std::string::npos) << msg.payload;
    EXPECT_NE(msg.payload.find("\"flow\":1.234,"), std::string::npos) << msg.payload;
    EXPECT_NE(msg.payload.find("\"total\":123.45678,"), std::string::npos) << msg.payload;
    EXPECT_NE(msg.payload.find("\"unit\":\"M3\""), std::string::npos) << msg.payload;
    break;
  }
  EXPECT_TRUE(has(sub.messages(), "plant/pc1/com41/state", "online"));
  EXPECT_TRUE(has(sub.messages(), "plant/pc1/status", "online"));

  kill(run_.pid, SIGTERM);
  ASSERT_EQ(wait_exit(10s), 0) << slurp(run_.err_path);
  // An orderly stop says so, retained, for subscribers that come later.
  tgf::test::MqttSubscriber late(broker.port(), "plant/pc1/status");
  ASSERT_EQ(late.start(), "");
  EXPECT_TRUE(late.wait_for([](const auto& ms) { return !ms.empty() && ms.back().payload == "offline"; }, 10s));
}

// Alarms run in the service as in the window: a line in the journal for each,
// a retained list per port and an event per raise at the broker.
TEST_F(Headless, AlarmsReachTheJournalAndTheBroker) {
  tgf::test::MosquittoBroker broker;
  ASSERT_EQ(broker.start(), "");
  tgf::test::MqttSubscriber sub(broker.port(), "plant/pc1/#");
  ASSERT_EQ(sub.start(), "");
  tgfsim::MeterConfig m;
  m.port = 41;
  m.address = 1;
  m.full_scale = 50;
  m.fixed_reply = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};  // flow 1.234
  sim_->add(m);
  tgfsim::MeterConfig silent = m;
  silent.port = 42;
  silent.fault = tgfsim::Fault::silent;
  sim_->add(silent);
  sim_->start();
  write(dir_ / "cfg" / "tgfmon.ini", "[system]\r\nfresh=100\r\n[mqtt]\r\nenabled=1\r\nhost=127.0.0.1\r\nport=" +
                                         std::to_string(broker.port()) + "\r\ntopic=plant/pc1\r\n");
  write(dir_ / "cfg" / "tgfmon.cfg",
        "[com]\r\ncom41=1,50,M3,1#进水,8\r\ncom42=1,50,M3,2#回水,8\r\n[alarm]\r\ncom41=1.0,,1,\r\n");
  start({"--headless", "--config", (dir_ / "cfg").string()});

  auto has = [](const std::vector<tgf::test::MqttMessage>& ms, const std::string& topic, const std::string& part) {
    for (const auto& msg : ms)
      if (msg.topic == topic && msg.payload.find(part) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(sub.wait_for([&](const auto& ms) {
    return has(ms, "plant/pc1/com41/alarm", "\"kind\":\"high\"") && has(ms, "plant/pc1/com42/alarm", "\"kind\":\"offline\"");
  }, 15s)) << slurp(run_.out_path);
  EXPECT_TRUE(has(sub.messages(), "plant/pc1/com41/alarm", "\"active\":[]")) << "what was active at the start";
  EXPECT_TRUE(has(sub.messages(), "plant/pc1/com41/alarm", "\"text\":\"流量高\""));
  EXPECT_TRUE(has(sub.messages(), "plant/pc1/alarm", "\"event\":\"raise\""));

  kill(run_.pid, SIGTERM);
  ASSERT_EQ(wait_exit(10s), 0) << slurp(run_.err_path);
  // Retained: a subscriber that comes later learns what was active.
  tgf::test::MqttSubscriber late(broker.port(), "plant/pc1/com41/alarm");
  ASSERT_EQ(late.start(), "");
  EXPECT_TRUE(late.wait_for([](const auto& ms) {
    return !ms.empty() && ms.back().retained && ms.back().payload.find("\"kind\":\"high\"") != std::string::npos;
  }, 10s));
  const std::string out = slurp(run_.out_path);
  EXPECT_NE(out.find("com41 报警 流量高 1.234 > 1.0"), std::string::npos) << out;
  EXPECT_NE(out.find("com42 报警 通讯中断"), std::string::npos) << out;
}

// A free TCP port on the loopback, for a server the test starts.
int free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// mbpoll's reading of `count` registers of `type` from register `first`
// (counted from 1, as mbpoll does), or its error text.
std::string mbpoll(int port, const char* type, int first, int count) {
  const std::string cmd = "/usr/bin/mbpoll -m tcp -a 1 -p " + std::to_string(port) + " -t " + type + " -B -r " +
                          std::to_string(first) + " -c " + std::to_string(count) + " -1 -q 127.0.0.1 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The Modbus server runs in the service: a SCADA client reads the values the
// meters sent and the state of one that fell silent.
TEST_F(Headless, AModbusClientReadsWhatTheMetersSent) {
  // A missing client is a failure of the run, not a pass: ./test installs it.
  ASSERT_EQ(access("/usr/bin/mbpoll", X_OK), 0) << "mbpoll is not installed (scripts/deps.sh installs it)";
  const int port = free_tcp_port();
  ASSERT_GT(port, 0);
  tgfsim::MeterConfig m;
  m.port = 41;
  m.address = 1;
  m.full_scale = 50;
  m.fixed_reply = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};  // total 123.45678, flow 1.234
  sim_->add(m);
  tgfsim::MeterConfig silent = m;
  silent.port = 42;
  silent.fault = tgfsim::Fault::silent;
  sim_->add(silent);
  sim_->start();
  write(dir_ / "cfg" / "tgfmon.ini",
        "[system]\r\nfresh=100\r\n[modbus]\r\nenabled=1\r\nport=" + std::to_string(port) + "\r\n");
  write(dir_ / "cfg" / "tgfmon.cfg", "[com]\r\ncom41=1,50,M3,,8\r\ncom42=1,50,M3,,8\r\n");
  start({"--headless", "--config", (dir_ / "cfg").string()});

  // com41 starts at register 41*16 (mbpoll's 657): the flow as a float,
  // then the total as a double.
  std::string flow, state;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    flow = mbpoll(port, "3:float", 41 * 16 + 1, 1);
    state = mbpoll(port, "3", 42 * 16 + 7, 1);  // com42's state word
    if (flow.find("1.234") != std::string::npos && state.find("[679]: \t2") != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(flow.find("[657]: \t1.234"), std::string::npos) << flow << slurp(run_.out_path);
  EXPECT_NE(state.find("[679]: \t2"), std::string::npos) << "com42 silent: 脱机 is 2\n" << state;
  const std::string unpolled = mbpoll(port, "3", 43 * 16 + 7, 1);
  EXPECT_NE(unpolled.find("[695]: \t5"), std::string::npos) << "com43 is not polled: 5\n" << unpolled;

  kill(run_.pid, SIGTERM);
  ASSERT_EQ(wait_exit(10s), 0) << slurp(run_.err_path);
}

// Under a service manager standard output is the journal: events only. The
// traffic goes to the day's log file, in the folder --log-dir or the
// settings name (relative to the settings folder).
TEST_F(Headless, TheJournalCarriesEventsAndTheLogFilesTheTraffic) {
  tgfsim::MeterConfig m;
  m.port = 41;
  m.address = 1;
  m.fixed_reply = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};
  sim_->add(m);
  tgfsim::MeterConfig silent = m;
  silent.port = 42;
  silent.fault = tgfsim::Fault::silent;
  sim_->add(silent);
  sim_->start();
  write(dir_ / "cfg" / "tgfmon.cfg", "[com]\r\ncom41=1,50,M3,进水,8\r\ncom42=1,50,M3,回水,8\r\n");
  struct Case {
    const char* ini;
    std::vector<std::string> args;
    fs::path folder;
  } cases[] = {
      {"[system]\r\nfresh=100\r\n", {"--log-dir", (dir_ / "logs-a").string()}, dir_ / "logs-a"},
      {"[system]\r\nfresh=100\r\nlog_dir=logs-b\r\n", {}, dir_ / "cfg" / "logs-b"},
  };
  const mode_t old_mask = ::umask(022);
  for (const Case& c : cases) {
    write(dir_ / "cfg" / "tgfmon.ini", c.ini);
    std::vector<std::string> args = {"--headless", "--config", (dir_ / "cfg").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    fs::remove(dir_ / "out.txt");  // the last run's lines must not answer the wait below
    start(args);
    SCOPED_TRACE(c.ini);
    ASSERT_TRUE(wait_for_output("]:com42 脱机\n", 5s)) << slurp(run_.out_path);
    kill(run_.pid, SIGTERM);
    ASSERT_EQ(wait_exit(5s), 0) << slurp(run_.err_path) << slurp(run_.out_path);
    const std::string out = slurp(run_.out_path);
    EXPECT_NE(out.find("com41 ....ok!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] 开始采集：2 个串口，周期 100 ms\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("-->"), std::string::npos) << out;
    EXPECT_EQ(out.find("<--"), std::string::npos) << out;

    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[32];
    std::strftime(name, sizeof name, "tgfmon-%Y-%m-%d.log", &tm);
    const fs::path file = c.folder / name;
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::string log = slurp(file.string());
    for (const char* line : {"com41 ....ok!\n", "]:com41-->01\n", "]:com41 <--00 00 12 34 56 78 D2 04 \n",
                             "]:com42 脱机\n", "] 开始采集"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The traffic may hold what was typed on a line: owner and group only.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  ::umask(old_mask);
}

// With no port to open the service says where it looked, and leaves nothing
// behind in the folder: a mistyped folder must not fill up with empty files.
TEST_F(Headless, WithoutAnyPortItNamesWhereItLookedAndExitsWithStatusOne) {
  struct Case {
    const char* cfg;  // the definitions file, none when null
    const char* said;
  } cases[] = {
      {nullptr, "（不存在）"},
      {"[com]\r\ncom41=1,50,M3,进水,8\r\n", ""},  // a meter defined whose link is missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg ? c.cfg : "no definitions file");
    fs::remove(dir_ / "cfg" / "tgfmon.cfg");
    if (c.cfg) write(dir_ / "cfg" / "tgfmon.cfg", c.cfg);
    start({"--headless", "--config", (dir_ / "cfg").string()});
    EXPECT_EQ(wait_exit(5s), 1);
    const std::string err = slurp(run_.err_path);
    EXPECT_NE(err.find("没有可用串口！"), std::string::npos) << err;
    EXPECT_NE(err.find("串口文件夹：" + (dir_ / "ports").string() + "（"), std::string::npos) << err;
    EXPECT_NE(err.find("串口定义文件：" + (dir_ / "cfg" / "tgfmon.cfg").string() + c.said + "\n"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "cfg" / "tgfmon-history.db")) << "a run that polled nothing keeps no history";
  }
}

// Every line of the journal carries its time, events and the orderly stop alike.
TEST_F(Headless, EveryLineHasItsTimeAndTheStopIsLogged) {
  tgfsim::MeterConfig m;
  m.port = 41;
  m.address = 1;
  sim_->add(m);
  sim_->start();
  write(dir_ / "cfg" / "tgfmon.ini", "[system]\r\nfresh=100\r\n");
  write(dir_ / "cfg" / "tgfmon.cfg", "[com]\r\ncom41=1,50,M3,进水,8\r\ncom42=1,5O,M3,回水,8\r\n");
  start({"--headless", "--config", (dir_ / "cfg").string()});
  ASSERT_TRUE(wait_for_output("] 开始采集", 10s)) << slurp(run_.out_path);
  sim_->vanish(41, 0ms);
  ASSERT_TRUE(wait_for_output(" com41 设备已断开\n", 10s)) << slurp(run_.out_path);
  sim_->come_back(41);
  ASSERT_TRUE(wait_for_output(" com41 设备已恢复\n", 10s)) << slurp(run_.out_path);
  kill(run_.pid, SIGTERM);
  ASSERT_EQ(wait_exit(10s), 0) << slurp(run_.err_path);

  const std::string out = slurp(run_.out_path);
  std::istringstream lines(out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    EXPECT_TRUE(starts_with_stamp(line)) << "line " << n << ": " << line;
  }
  EXPECT_GE(n, 5) << out;
  for (const char* event : {"] com41 ....ok!", "] com42 定义有误", "] com41 设备已断开", "] com41 设备已恢复"})
    EXPECT_NE(out.find(event), std::string::npos) << event << "\n" << out;
  EXPECT_NE(out.find("] 停止采集\n"), std::string::npos) << out;
  EXPECT_LT(out.find("] 开始采集"), out.find("] 停止采集"));
  EXPECT_EQ(out.find("[[", 0), std::string::npos) << "no line is stamped twice\n" << out;
}

TEST_F(Headless, AConfigFolderThatDoesNotExistIsRefused) {
  start({"--headless", "--config", (dir_ / "nowhere").string()});
  EXPECT_EQ(wait_exit(5s), 2);
  EXPECT_NE(slurp(run_.err_path).find("不存在"), std::string::npos) << slurp(run_.err_path);
}

// Only true readings leave the port: meters that glue replies at a pause, send
// nine bytes, or a flow no meter of that scale can have, beside one that answers
// well, one that goes away and comes back, and one whose definition is mistyped.
// What reaches the broker, the history file and the journal is checked.
TEST_F(Headless, GluedLongAndOutOfRangeRepliesNeverLeaveThePort) {
  tgf::test::MosquittoBroker broker;
  ASSERT_EQ(broker.start(), "");
  tgf::test::MqttSubscriber sub(broker.port(), "t/#");
  ASSERT_EQ(sub.start(), "");

  constexpr double start_total = 3115596;
  tgfsim::MeterConfig glued;
  glued.port = 41;
  glued.total = start_total;
  glued.fault = tgfsim::Fault::split;
  glued.split_pause_ms = 150;  // longer than the poll period: a reply's tail meets the next one's head
  tgfsim::MeterConfig nine = glued;
  nine.port = 42;
  nine.fault = tgfsim::Fault::long_reply;
  tgfsim::MeterConfig wild = glued;
  wild.port = 43;
  wild.fault = tgfsim::Fault::none;
  wild.fixed_reply = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0xFF, 0xFF};  // 65.535 at a full scale of 50
  tgfsim::MeterConfig good = wild;
  good.port = 44;
  good.fixed_reply.clear();
  tgfsim::MeterConfig misdefined = good;  // a true meter whose definition line is mistyped
  misdefined.port = 45;
  for (const auto& m : {glued, nine, wild, good, misdefined}) sim_->add(m);
  sim_->start();

  write(dir_ / "cfg" / "tgfmon.ini", "[system]\r\nfresh=100\r\n[mqtt]\r\nenabled=1\r\nhost=127.0.0.1\r\nport=" +
                                         std::to_string(broker.port()) + "\r\ntopic=t\r\n");
  std::string defs = "[com]\r\n";
  for (int p : {41, 42, 43, 44}) defs += "com" + std::to_string(p) + "=1,50,M3,m" + std::to_string(p) + ",8\r\n";
  defs += "com45=1,5O0,M3,蒸汽,8\r\n";
  write(dir_ / "cfg" / "tgfmon.cfg", defs);
  const auto began = std::chrono::steady_clock::now();
  start({"--headless", "--config", (dir_ / "cfg").string()});

  auto state_of = [](const std::vector<tgf::test::MqttMessage>& ms, int port) {
    std::string last;
    for (const auto& m : ms)
      if (m.topic == "t/com" + std::to_string(port) + "/state") last = m.payload;
    return last;
  };
  // Every meter but the good one answers without ever giving a reading.
  EXPECT_TRUE(sub.wait_for([&](const auto& ms) {
    return state_of(ms, 41) == "bad" && state_of(ms, 42) == "bad" && state_of(ms, 43) == "bad" &&
           state_of(ms, 44) == "online";
  }, 20s)) << slurp(run_.out_path);
  std::this_thread::sleep_for(1500ms);
  // The meter goes away: the journal names it and the time, and again when it is back.
  sim_->vanish(44, 800ms);
  const std::string out_before = slurp(run_.out_path);
  for (int i = 0; i < 100 && slurp(run_.out_path).find("]:com44 恢复") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  const double hours = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / 3600.0;
  kill(run_.pid, SIGTERM);
  ASSERT_EQ(wait_exit(10s), 0) << slurp(run_.err_path);

  int good_readings = 0;
  for (const auto& m : sub.messages()) {
    if (m.topic.ends_with("/reading") && m.topic != "t/com44/reading")
      ADD_FAILURE() << "a rejected or misdefined meter's reply was published: " << m.topic << " " << m.payload;
    if (m.topic != "t/com44/reading") continue;
    ++good_readings;
    // The true meter's total: from the start total, rising at most at the full scale.
    const double total = json_number(m.payload, "total");
    EXPECT_GE(total, start_total) << m.payload;
    EXPECT_LE(total, start_total + 50 * 1.2 * hours + 0.01) << m.payload;
  }
  EXPECT_GT(good_readings, 10);

  const std::string out = slurp(run_.out_path);
  EXPECT_NE(out.find("]:com43 答复不可信（流量超出量程），不予采用"), std::string::npos) << out;
  EXPECT_NE(out.find("]:com44 脱机\n"), std::string::npos) << out;
  EXPECT_NE(out.find("]:com44 恢复\n"), std::string::npos) << out;
  EXPECT_LT(out.find("]:com44 脱机\n"), out.find("]:com44 恢复\n"));

  // The history stored the good meter's minutes only; the others' replies
  // are misses there.
  tgf::history::HistoryDb db((dir_ / "cfg" / "tgfmon-history.db").string(), tgf::history::HistoryDb::Mode::read);
  const auto max = std::numeric_limits<std::int64_t>::max();
  for (int p : {41, 42, 43}) {
    for (const auto& r : db.minutes(p, 0, max)) {
      EXPECT_EQ(r.replies, 0) << "com" << p;
      EXPECT_TRUE(std::isnan(r.total_last)) << "com" << p << " stored a total " << r.total_last;
    }
  }
  // The mistyped one answered every time: replies, not misses, and no value.
  int misdefined_replies = 0;
  for (const auto& r : db.minutes(45, 0, max)) {
    misdefined_replies += r.replies;
    EXPECT_FALSE(r.has_flow());
    EXPECT_TRUE(std::isnan(r.total_first) && std::isnan(r.total_last));
  }
  EXPECT_GT(misdefined_replies, 10);
  const auto rows = db.minutes(44, 0, max);
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    EXPECT_GE(r.total_first, start_total);
    EXPECT_LE(r.total_last, start_total + 50 * 1.2 * hours + 0.01);
  }
}

}  // namespace
