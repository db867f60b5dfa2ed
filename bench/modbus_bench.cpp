// bench_modbus: what the Modbus TCP server serves and what it costs polling.
//
//   bench_modbus [seconds] [meters] [period ms]     (default 5 256 50)
//
// A stand-in poll cycle hands every meter's reading to the server once per
// period on its own thread and notes how late each cycle starts. Runs: no
// client; one client reading 125 registers as fast as it can; ten such
// clients. Prints requests/s and the cycle's lateness (median, 99th
// percentile, worst); not a test.
#include <modbus/modbus.h>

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

struct Run {
  const char* name;
  int clients;
};

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int meters = argc > 2 ? std::atoi(argv[2]) : 256;
  const int period_ms = argc > 3 ? std::atoi(argv[3]) : 50;

  tgf::ModbusSettings s;
  s.enabled = true;
  s.port = 0;
  tgf::ModbusServer server(s, nullptr);
  if (!server.start()) return 1;
  const int port = server.bound_port();

  std::printf("%d meters every %d ms, %d s a run\n", meters, period_ms, seconds);
  std::printf("%-12s %12s %14s %12s %12s %12s\n", "clients", "requests/s", "per client/s", "late p50 ms",
              "late p99 ms", "late max ms");
  for (const Run run : {Run{"none", 0}, Run{"one", 1}, Run{"ten", 10}}) {
    std::atomic<bool> stop{false};
    std::atomic<long> requests{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < run.clients; ++c) {
      clients.emplace_back([&, c] {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
        if (!ctx || modbus_connect(ctx) != 0) return;
        uint16_t regs[125];
        int addr = 16 + (c * 125) % (256 * 16 - 125);
        while (!stop) {
          if (modbus_read_input_registers(ctx, addr, 125, regs) == 125) ++requests;
        }
        modbus_close(ctx);
        modbus_free(ctx);
      });
    }
    // The stand-in poll cycle.
    std::vector<double> late;
    auto next = Steady::now();
    const auto end = next + std::chrono::seconds(seconds);
    long n = 0;
    const long before = requests;
    const auto t0 = Steady::now();
    while (Steady::now() < end) {
      std::this_thread::sleep_until(next);
      late.push_back(std::chrono::duration<double, std::milli>(Steady::now() - next).count());
      for (int p = 1; p <= meters; ++p) {
        tgf::Reading r;
        r.time = tgf::Clock::now();
        r.port = p;
        r.flow = 100.0 + static_cast<double>(n % 100);
        r.total = 1000.0 + static_cast<double>(n);
        r.state = "ok";
        server.on_reading(r);
      }
      ++n;
      next += std::chrono::milliseconds(period_ms);
    }
    const double secs = std::chrono::duration<double>(Steady::now() - t0).count();
    const double rps = static_cast<double>(requests - before) / secs;
    stop = true;
    for (auto& t : clients) t.join();
    std::printf("%-12s %12.0f %14.0f %12.3f %12.3f %12.3f\n", run.name, rps, run.clients ? rps / run.clients : 0.0,
                pct(late, 0.5), pct(late, 0.99), pct(late, 1.0));
  }
  server.stop();
  return 0;
}
