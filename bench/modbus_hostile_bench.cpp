// bench_modbus_hostile: what a hostile Modbus client costs the others.
//
//   bench_modbus_hostile [seconds]     (default 10, the cap of each run)
//
// Run 1: one client streams requests with a register count of 0 and reads
// their exceptions; another reads 16 registers in a loop. Prints the other's
// latency (median, 99th percentile, worst) and how many reads it got.
// Run 2: sixteen sockets connect and sit; a new client connects and asks. Prints
// how long it waited for its first answer (retrying a refused connection), or
// that it got none within the cap. The same source builds against any
// revision of the server, so that before and after run side by side; not a test.
#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "modbus_server.h"

namespace {

using Steady = std::chrono::steady_clock;

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

int raw_connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

modbus_t* modbus_client(int port) {
  modbus_t* c = modbus_new_tcp("127.0.0.1", port);
  modbus_set_response_timeout(c, 2, 0);
  if (modbus_connect(c) != 0) {
    modbus_free(c);
    return nullptr;
  }
  return c;
}

void bad_requests_run(int port, int seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> bad_answers{0};
  std::thread streamer([&] {
    const int fd = raw_connect(port);
    if (fd < 0) return;
    // Function 04, address 0, count 0: refused by every revision.
    const uint8_t req[] = {0, 1, 0, 0, 0, 6, 1, 4, 0, 0, 0, 0};
    uint8_t answer[9];
    while (!stop) {
      if (send(fd, req, sizeof req, MSG_NOSIGNAL) != sizeof req) break;
      timeval tv{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      if (recv(fd, answer, sizeof answer, MSG_WAITALL) == sizeof answer) ++bad_answers;
    }
    close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<double> ms;
  modbus_t* good = modbus_client(port);
  const auto end = Steady::now() + std::chrono::seconds(seconds);
  uint16_t regs[16];
  long failed = 0;
  while (good && Steady::now() < end) {
    const auto t0 = Steady::now();
    if (modbus_read_input_registers(good, 16, 16, regs) == 16)
      ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    else
      ++failed;
  }
  stop = true;
  streamer.join();
  if (good) {
    modbus_close(good);
    modbus_free(good);
  }
  std::printf("bad requests: other client's reads %zu (failed %ld), latency p50 %.3f ms, p99 %.3f ms, max %.3f ms; "
              "bad requests answered %ld\n",
              ms.size(), failed, pct(ms, 0.5), pct(ms, 0.99), pct(ms, 1.0), bad_answers.load());
}

void idle_sockets_run(int port, int seconds) {
  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(raw_connect(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = Steady::now();
  const auto end = t0 + std::chrono::seconds(seconds);
  bool answered = false;
  int attempts = 0;
  uint16_t regs[2];
  while (!answered && Steady::now() < end) {
    ++attempts;
    if (modbus_t* c = modbus_client(port)) {
      answered = modbus_read_input_registers(c, 16, 2, regs) == 2;
      modbus_close(c);
      modbus_free(c);
    }
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double waited = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  if (answered)
    std::printf("16 idle sockets: a new client's first answer after %.1f ms (%d attempts)\n", waited, attempts);
  else
    std::printf("16 idle sockets: no answer within %d s (%d attempts)\n", seconds, attempts);
  for (int fd : idle)
    if (fd >= 0) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  tgf::ModbusSettings s;
  s.enabled = true;
  s.port = 0;
  tgf::ModbusServer server(s, nullptr);
  if (!server.start()) return 1;
  tgf::Reading r;
  r.time = tgf::Clock::now();
  r.port = 1;
  r.flow = 12.5;
  r.total = 1000;
  r.state = "ok";
  server.on_reading(r);
  bad_requests_run(server.bound_port(), seconds);
  idle_sockets_run(server.bound_port(), seconds);
  server.stop();
  return 0;
}
