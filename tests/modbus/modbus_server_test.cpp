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

  // Waits for a condition with a generous deadline.
  static bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::size_t lines_with(const std::string& part) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.find(part) != std::string::npos;
    return n;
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

  // Beyond max_clients the newcomer gets in by closing the longest silent;
  // the client that keeps asking stays.
  std::vector<int> extra;
  for (int i = 0; i < 4; ++i) {
    extra.push_back(raw_socket());
    ASSERT_EQ(modbus_read_input_registers(good.get(), 16, 2, r), 2) << "after newcomer " << i;
  }
  EXPECT_TRUE(wait_for([&] { return server_->stats().evicted == 1; }));
  EXPECT_EQ(recv(extra[0], &b, 1, 0), 0) << "the longest silent was closed";
  EXPECT_EQ(modbus_read_input_registers(good.get(), 16, 2, r), 2);
  for (int fd : extra) close(fd);

  const std::string log = log_text();
  EXPECT_NE(log.find("不是 Modbus TCP 请求"), std::string::npos) << log;
  EXPECT_NE(log.find("仍不完整"), std::string::npos) << log;
  EXPECT_NE(log.find("最久未发请求"), std::string::npos) << log;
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
  ASSERT_EQ(access("/usr/bin/mbpoll", X_OK), 0) << "mbpoll is not installed (scripts/deps.sh installs it)";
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

// Sends one raw request and reads the whole answer: its MBAP header first,
// then as many bytes as it says follow. The bytes after the header, and how
// long the answer took.
struct RawAnswer {
  std::vector<uint8_t> pdu;  // unit id, function, data
  uint16_t transaction = 0;
  std::chrono::milliseconds took{};
};

RawAnswer ask_raw(int fd, const std::vector<uint8_t>& request) {
  RawAnswer a;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  uint8_t head[6];
  if (recv(fd, head, sizeof head, MSG_WAITALL) != 6) return a;
  a.transaction = static_cast<uint16_t>(head[0] << 8 | head[1]);
  a.pdu.resize(static_cast<std::size_t>(head[4] << 8 | head[5]));
  if (recv(fd, a.pdu.data(), a.pdu.size(), MSG_WAITALL) != static_cast<ssize_t>(a.pdu.size())) a.pdu.clear();
  a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return a;
}

// An MBAP frame: transaction, protocol 0, length, unit, then the PDU.
std::vector<uint8_t> frame(uint16_t transaction, uint8_t unit, std::vector<uint8_t> pdu) {
  std::vector<uint8_t> f = {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction), 0, 0,
                            static_cast<uint8_t>((pdu.size() + 1) >> 8), static_cast<uint8_t>(pdu.size() + 1), unit};
  f.insert(f.end(), pdu.begin(), pdu.end());
  return f;
}

std::vector<uint8_t> read04(int address, int count) {
  return {4, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count)};
}

// Every request the map refuses gets its exception, framed as the standard
// says, at once; those it takes get their registers. Each answer must come far
// sooner than the half second an exception used to wait.
TEST_F(ModbusServerTest, EachRequestGetsItsAnswerOrExceptionAtOnce) {
  start();
  server_->on_reading(reading(1, 5.5, 100.0));
  struct Case {
    const char* what;
    uint8_t unit;
    std::vector<uint8_t> pdu;
    uint8_t want_function;
    int want_code;  // -1: an answer with registers
    int want_bytes;  // of the answer's register data
  };
  const Case cases[] = {
      {"04, com1's registers", 1, read04(16, 16), 0x04, -1, 32},
      {"04, the most a request may ask", 1, read04(0, 125), 0x04, -1, 250},
      {"04, the last register", 1, read04(modbus::kRegisterCount - 1, 1), 0x04, -1, 2},
      {"04 through the broadcast unit", 0xFF, read04(16, 2), 0x04, -1, 4},
      {"04, count 0", 1, read04(16, 0), 0x84, 0x03, 0},
      {"04, count 126", 1, read04(0, 126), 0x84, 0x03, 0},
      {"04, count 65535", 1, read04(0, 65535), 0x84, 0x03, 0},
      {"04, one past the map", 1, read04(modbus::kRegisterCount - 1, 2), 0x84, 0x02, 0},
      {"04, start far past the map", 1, read04(60000, 1), 0x84, 0x02, 0},
      {"04 with a byte too many", 1, {4, 0, 16, 0, 2, 9}, 0x84, 0x03, 0},
      {"04 with a byte too few", 1, {4, 0, 16, 0}, 0x84, 0x03, 0},
      {"03 holding registers", 1, {3, 0, 16, 0, 2}, 0x83, 0x01, 0},
      {"01 coils", 1, {1, 0, 0, 0, 1}, 0x81, 0x01, 0},
      {"06 write a register", 1, {6, 0, 16, 0, 1}, 0x86, 0x01, 0},
      {"function 0x84", 1, {0x84, 0, 16, 0, 2}, 0x84, 0x01, 0},
      {"function 0xFF", 1, {0xFF}, 0xFF, 0x01, 0},
      {"function 0 alone", 1, {0}, 0x80, 0x01, 0},
      {"another unit", 5, read04(16, 2), 0x84, 0x0B, 0},
  };
  const int fd = raw_socket();
  uint16_t transaction = 0x1200;
  for (const Case& c : cases) {
    const RawAnswer a = ask_raw(fd, frame(++transaction, c.unit, c.pdu));
    ASSERT_GE(a.pdu.size(), 3u) << c.what << ": no whole answer";
    EXPECT_EQ(a.transaction, transaction) << c.what;
    EXPECT_EQ(a.pdu[0], c.unit) << c.what;
    EXPECT_EQ(a.pdu[1], c.want_function) << c.what;
    if (c.want_code >= 0) {
      EXPECT_EQ(a.pdu.size(), 3u) << c.what;
      EXPECT_EQ(a.pdu[2], c.want_code) << c.what;
    } else {
      EXPECT_EQ(a.pdu[2], c.want_bytes) << c.what;
      EXPECT_EQ(a.pdu.size(), 3u + static_cast<std::size_t>(c.want_bytes)) << c.what;
    }
    EXPECT_LT(a.took, 250ms) << c.what << " waited";
  }
  close(fd);
  EXPECT_EQ(server_->stats().exceptions, 14u);

  // A stream of bad requests in one write: every one answered, none waits.
  const int burst = raw_socket();
  std::vector<uint8_t> many;
  constexpr int kBad = 341;
  for (int i = 0; i < kBad; ++i) {
    const auto f = frame(static_cast<uint16_t>(i), 1, read04(0, i % 2 ? 0 : 200));
    many.insert(many.end(), f.begin(), f.end());
  }
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(send(burst, many.data(), many.size(), MSG_NOSIGNAL), static_cast<ssize_t>(many.size()));
  std::vector<uint8_t> answers(kBad * 9);
  ASSERT_EQ(recv(burst, answers.data(), answers.size(), MSG_WAITALL), static_cast<ssize_t>(answers.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "the old wait made this 170 s";
  for (int i = 0; i < kBad; ++i) {
    EXPECT_EQ(answers[i * 9 + 1], static_cast<uint8_t>(i)) << i;
    EXPECT_EQ(answers[i * 9 + 7], 0x84) << i;
    EXPECT_EQ(answers[i * 9 + 8], 0x03) << i;
  }
  close(burst);
  // Counted, but logged once: the rest wait for the next minute's line.
  EXPECT_EQ(lines_with("拒绝了客户端"), 1u) << log_text();
}

// While one client streams bad requests, another's reads keep coming back.
TEST_F(ModbusServerTest, BadRequestsOfOneClientDoNotDelayAnother) {
  start();
  server_->on_reading(reading(2, 1.25, 2.5));
  const int bad = raw_socket();
  std::atomic<bool> done{false};
  std::thread streamer([&] {
    const auto f = frame(1, 1, read04(0, 0));
    uint8_t sink[4096];
    while (!done) {
      if (send(bad, f.data(), f.size(), MSG_NOSIGNAL) <= 0) break;
      [[maybe_unused]] auto n = recv(bad, sink, sizeof sink, MSG_DONTWAIT);
    }
  });
  auto good = client();
  uint16_t r[2];
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(modbus_read_input_registers(good.get(), 32, 2, r), 2) << i;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "a hundred reads took half a second each before";
  EXPECT_FLOAT_EQ(modbus_get_float_abcd(r), 1.25f);
  done = true;
  streamer.join();
  close(bad);
  EXPECT_GT(server_->stats().exceptions, 0u);
}

// Sixteen sockets that only sit: a poller still gets in, and each newcomer
// closes the socket silent the longest, never the poller that keeps asking.
TEST_F(ModbusServerTest, ANewClientClosesTheLongestIdleWhenEverySlotIsTaken) {
  start();
  server_->on_reading(reading(1, 5.5, 100.0));
  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(raw_socket());
    ASSERT_TRUE(wait_for([&] { return server_->stats().clients == i + 1; })) << i;
  }
  auto poller = client();
  uint16_t r[2];
  ASSERT_EQ(modbus_read_input_registers(poller.get(), 16, 2, r), 2) << modbus_strerror(errno);
  EXPECT_FLOAT_EQ(modbus_get_float_abcd(r), 5.5f);
  char b;
  timeval tv{5, 0};
  for (int fd : idle) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(recv(idle[0], &b, 1, 0), 0) << "the first idle socket was closed";

  auto second = client();
  ASSERT_EQ(modbus_read_input_registers(second.get(), 16, 2, r), 2);
  EXPECT_EQ(recv(idle[1], &b, 1, 0), 0) << "then the next idle one";
  ASSERT_EQ(modbus_read_input_registers(poller.get(), 16, 2, r), 2) << "the asking poller stayed";
  EXPECT_EQ(server_->stats().evicted, 2u);
  EXPECT_TRUE(wait_for([&] { return server_->stats().clients == 16; })) << server_->stats().clients;
  EXPECT_EQ(lines_with("最久未发请求"), 1u) << "the second within the minute waits for the next line\n" << log_text();
  for (int fd : idle) close(fd);
}

// [modbus] idle_s closes a client silent that long; one that asks stays.
// Within the period the later troubles are counted into one line.
TEST_F(ModbusServerTest, ASilentClientIsClosedAfterIdleAndTroublesAreLoggedWithTheirCounts) {
  ModbusServerOptions o;
  o.log_every = 1500ms;
  ModbusSettings s;
  s.enabled = true;
  s.port = 0;
  s.idle_s = 1;
  server_ = std::make_unique<ModbusServer>(s, [this](const std::string& l) {
    std::lock_guard lock(mu_);
    lines_.push_back(l);
  }, o);
  ASSERT_TRUE(server_->start());
  const int silent = raw_socket();
  auto asking = client();
  uint16_t r[2];
  const auto t0 = std::chrono::steady_clock::now();
  char b;
  timeval tv{0, 100000};
  setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool closed = false;
  // The asking client reads every 100 ms while the silent one waits for its end.
  while (!closed && std::chrono::steady_clock::now() - t0 < 10s) {
    ASSERT_EQ(modbus_read_input_registers(asking.get(), 16, 2, r), 2);
    closed = recv(silent, &b, 1, 0) == 0;
  }
  EXPECT_TRUE(closed) << "the silent client was not closed";
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms);
  EXPECT_EQ(server_->stats().idle_closed, 1u);
  EXPECT_EQ(modbus_read_input_registers(asking.get(), 16, 2, r), 2);
  close(silent);
  EXPECT_EQ(lines_with("idle_s"), 1u) << log_text();

  // Refusals: the first logged at once, the next ones in one line with their count.
  const int fd = raw_socket();
  for (int i = 0; i < 5; ++i) ask_raw(fd, frame(1, 1, {3, 0, 0, 0, 1}));
  EXPECT_EQ(lines_with("拒绝了客户端"), 1u) << log_text();
  EXPECT_TRUE(wait_for([&] { return lines_with("拒绝请求共 4 次") == 1; })) << log_text();
  close(fd);
}

// A meter that never answers: loss and state say so, though no reading came.
TEST_F(ModbusServerTest, ASilentMetersRegistersMoveOnWithEachPass) {
  start();
  server_->set_port_polled(6, true);
  auto c = client();
  uint16_t r[4];
  for (int pass = 1; pass <= 3; ++pass) {
    server_->on_port_figures(PortFigures{6, 100.0, "脱机"});
    if (pass == 2) server_->on_port_state({Clock::now(), 6, "", PortState::offline});
    ASSERT_EQ(modbus_read_input_registers(c.get(), 6 * 16 + 6, 4, r), 4);
    EXPECT_EQ(r[0], 2) << "pass " << pass;
    EXPECT_EQ(r[1], 10000) << "pass " << pass;
    EXPECT_EQ(uint32_t{r[2]} << 16 | r[3], modbus::kNever);
  }
  server_->on_port_state({Clock::now(), 6, "", PortState::gone});
  ASSERT_EQ(modbus_read_input_registers(c.get(), 6 * 16 + 6, 4, r), 4);
  EXPECT_EQ(r[0], 3);
  EXPECT_EQ(r[1], 10000);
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
