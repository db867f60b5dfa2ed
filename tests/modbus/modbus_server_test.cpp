// The Modbus TCP server against real clients: libmodbus' own client and mbpoll
// read the values given to the listener; other functions, addresses and units
// get the standard exceptions; clients that hang, send garbage or are too many
// do not keep the others from their answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modbus_server.h"
#include "register_map.h"

namespace tgf {
namespace {

using namespace std::chrono_literals;

struct ClientFree {
  void operator()(modbus_t* c) const {
    modbus_close(c);
    modbus_free(c);
  }
};
using ClientPtr = std::unique_ptr<modbus_t, ClientFree>;

class ModbusServerTest : public ::testing::Test {
 protected:
  void start(ModbusServerOptions o = {}) {
    ModbusSettings s;
    s.enabled = true;
    s.port = 0;  // the system picks a free one
    s.unit = 1;
    server_ = std::make_unique<ModbusServer>(s, [this](const std::string& l) {
      std::lock_guard lock(mu_);
      lines_.push_back(l);
    }, o);
    ASSERT_TRUE(server_->start()) << log_text();
    ASSERT_GT(server_->bound_port(), 0);
  }

  ClientPtr client(int unit = 1) {
    ClientPtr c(modbus_new_tcp("127.0.0.1", server_->bound_port()));
    EXPECT_NE(c, nullptr);
    if (!c) return c;
    modbus_set_slave(c.get(), unit);
    modbus_set_response_timeout(c.get(), 2, 0);
    EXPECT_EQ(modbus_connect(c.get()), 0) << modbus_strerror(errno);
    return c;
  }

  // A raw TCP connection to the server.
  int raw_socket() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_->bound_port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }

  std::string log_text() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

  static Reading reading(int port, double flow, double total, const char* state = "ok", double loss = 0) {
    Reading r;
    r.time = Clock::now();
    r.port = port;
    r.flow = flow;
    r.total = total;
    r.state = state;
    r.loss = loss;
    return r;
  }

  static double float64_of(const uint16_t* w) {
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 16 | w[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
  std::unique_ptr<ModbusServer> server_;  // last: its thread logs into lines_ until it goes
};

TEST_F(ModbusServerTest, ClientReadsTheValuesGivenToTheListener) {
  start();
  server_->on_reading(reading(3, 252.2, 98767.46, "ok", 0.25));
  server_->on_reading(reading(256, 3.18, 1204.5, "网络差", 12.5));
  server_->set_port_polled(7, true);
  server_->set_port_polled(9, true);
  server_->set_definition_bad(9, true);
  server_->on_port_state({Clock::now(), 12, "", PortState::gone});

  auto c = client();
  uint16_t r[modbus::kRegistersPerPort];
  ASSERT_EQ(modbus_read_input_registers(c.get(), 3 * 16, 16, r), 16) << modbus_strerror(errno);
  EXPECT_FLOAT_EQ(modbus_get_float_abcd(&r[0]), 252.2f);
  EXPECT_DOUBLE_EQ(float64_of(&r[2]), 98767.46);
  EXPECT_EQ(r[6], 0);
  EXPECT_EQ(r[7], 25);
  EXPECT_LE(uint32_t{r[8]} << 16 | r[9], 1u);

  ASSERT_EQ(modbus_read_input_registers(c.get(), 256 * 16, 16, r), 16);
  EXPECT_FLOAT_EQ(modbus_get_float_abcd(&r[0]), 3.18f);
  EXPECT_DOUBLE_EQ(float64_of(&r[2]), 1204.5);
  EXPECT_EQ(r[6], 1);
  EXPECT_EQ(r[7], 1250);

  const std::pair<int, uint16_t> states[] = {{7, 2}, {9, 4}, {12, 3}, {13, 5}, {0, 5}};
  for (auto [port, want] : states) {
    ASSERT_EQ(modbus_read_input_registers(c.get(), port * 16 + 6, 4, r), 4);
    EXPECT_EQ(r[0], want) << "com" << port;
    if (port != 12) {
      EXPECT_EQ(uint32_t{r[2]} << 16 | r[3], modbus::kNever) << "com" << port;
    }
  }

  // A later reading replaces the values.
  server_->on_reading(reading(3, 10.5, 98768.0));
  ASSERT_EQ(modbus_read_input_registers(c.get(), 3 * 16, 2, r), 2);
  EXPECT_FLOAT_EQ(modbus_get_float_abcd(&r[0]), 10.5f);
}

TEST_F(ModbusServerTest, OtherFunctionsAddressesAndUnitsGetStandardExceptions) {
  start();
  auto c = client();
  uint16_t r[130];
  uint8_t bits[16];
  struct Case {
    const char* what;
    std::function<int()> call;
    int want_errno;
  };
  const Case cases[] = {
      {"holding registers (03)", [&] { return modbus_read_registers(c.get(), 0, 1, r); }, EMBXILFUN},
      {"coils (01)", [&] { return modbus_read_bits(c.get(), 0, 1, bits); }, EMBXILFUN},
      {"write register (06)", [&] { return modbus_write_register(c.get(), 16, 1); }, EMBXILFUN},
      {"past the last register", [&] { return modbus_read_input_registers(c.get(), modbus::kRegisterCount - 1, 2, r); }, EMBXILADD},
      {"start past the map", [&] { return modbus_read_input_registers(c.get(), 60000, 1, r); }, EMBXILADD},
  };
  for (const Case& k : cases) {
    errno = 0;
    EXPECT_EQ(k.call(), -1) << k.what;
    EXPECT_EQ(errno, k.want_errno) << k.what << ": " << modbus_strerror(errno);
  }
  // More than a request may carry: the client library refuses to send it, so
  // it goes raw: function 04, address 0, count 126.
  const int fd = raw_socket();
  const uint8_t too_many[] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 126};
  ASSERT_EQ(write(fd, too_many, sizeof too_many), static_cast<ssize_t>(sizeof too_many));
  uint8_t answer[9] = {};
  ASSERT_EQ(recv(fd, answer, sizeof answer, MSG_WAITALL), 9);
  EXPECT_EQ(answer[7], 0x84);
  EXPECT_EQ(answer[8], MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
  close(fd);

  auto other = client(5);
  errno = 0;
  EXPECT_EQ(modbus_read_input_registers(other.get(), 16, 1, r), -1);
  EXPECT_EQ(errno, EMBXGTAR) << modbus_strerror(errno);
  EXPECT_EQ(modbus_read_input_registers(c.get(), 16, 1, r), 1) << "the first client still answered";
  EXPECT_GE(server_->stats().exceptions, 7u);
}

TEST_F(ModbusServerTest, HangingGarbageAndSurplusClientsDoNotStopTheOthers) {
  ModbusServerOptions o;
  o.max_clients = 4;
  o.frame_timeout = 300ms;
  start(o);
  server_->on_reading(reading(1, 5.5, 100.0));

  // One sends half a request and stops; one sends bytes that are no Modbus at all.
  const int hanging = raw_socket();
  const uint8_t half[] = {0, 1, 0, 0, 0, 6, 1, 4};
  ASSERT_EQ(write(hanging, half, sizeof half), static_cast<ssize_t>(sizeof half));
  const int garbage = raw_socket();
  const char junk[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(write(garbage, junk, sizeof junk - 1), static_cast<ssize_t>(sizeof junk - 1));

  auto good = client();
  uint16_t r[2];
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(modbus_read_input_registers(good.get(), 16, 2, r), 2) << i;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "answers waited on the hanging client";
  EXPECT_FLOAT_EQ(modbus_get_float_abcd(r), 5.5f);

  // The garbage sender is closed at once, the hanging one after the frame timeout.
  char b;
  EXPECT_EQ(recv(garbage, &b, 1, 0), 0);
  timeval tv{3, 0};
  setsockopt(hanging, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(recv(hanging, &b, 1, 0), 0) << "the stalled request was not given up";
  close(hanging);
  close(garbage);

  // Beyond max_clients a connection is closed at once; the existing ones go on.
  std::vector<int> extra;
  for (int i = 0; i < 4; ++i) extra.push_back(raw_socket());
  std::this_thread::sleep_for(300ms);
  EXPECT_GE(server_->stats().refused, 1u);
  EXPECT_EQ(modbus_read_input_registers(good.get(), 16, 2, r), 2);
  for (int fd : extra) close(fd);

  const std::string log = log_text();
  EXPECT_NE(log.find("不是 Modbus TCP 请求"), std::string::npos) << log;
  EXPECT_NE(log.find("仍不完整"), std::string::npos) << log;
  EXPECT_NE(log.find("拒绝"), std::string::npos) << log;
}

TEST_F(ModbusServerTest, AFloodingClientDoesNotStarveAnother) {
  start();
  server_->on_reading(reading(2, 1.25, 2.5));
  // The flooder writes requests back to back and never reads the answers.
  const int flood = raw_socket();
  std::atomic<bool> done{false};
  std::thread flooder([&] {
    const uint8_t req[] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 125};
    while (!done && send(flood, req, sizeof req, MSG_NOSIGNAL) > 0) {
    }
  });
  auto good = client();
  uint16_t r[2];
  for (int i = 0; i < 200; ++i) ASSERT_EQ(modbus_read_input_registers(good.get(), 32, 2, r), 2) << i;
  EXPECT_FLOAT_EQ(modbus_get_float_abcd(r), 1.25f);
  // Its answers pile up unread until the server gives it up.
  for (int i = 0; i < 500 && server_->stats().dropped == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->stats().dropped, 1u);
  EXPECT_NE(log_text().find("不读取应答"), std::string::npos) << log_text();
  done = true;
  shutdown(flood, SHUT_RDWR);
  flooder.join();
  close(flood);
}

TEST_F(ModbusServerTest, MbpollReadsTheRegisters) {
  if (access("/usr/bin/mbpoll", X_OK) != 0) GTEST_SKIP() << "mbpoll is not installed (scripts/deps.sh installs it)";
  start();
  server_->on_reading(reading(4, 252.2, 98767.46));
  // mbpoll counts registers from 1: register 4*16 is its 65; -t 3:float reads
  // two input registers as a float, high word first with -B.
  const std::string cmd = "/usr/bin/mbpoll -m tcp -a 1 -p " + std::to_string(server_->bound_port()) +
                          " -t 3:float -B -r 65 -c 1 -1 -q 127.0.0.1 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
  }
  EXPECT_NE(out.find("[65]: \t252.2"), std::string::npos) << out;
}

TEST_F(ModbusServerTest, APortInUseGivesOneLineAndNoServer) {
  start();
  ModbusSettings s;
  s.enabled = true;
  s.port = server_->bound_port();
  std::vector<std::string> lines;
  ModbusServer second(s, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_FALSE(second.start());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("端口已被其他程序占用"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace tgf
