// bench_alarm [cycles [meters]]   (default 20000 256)
//
// Plays poll cycles of `meters` readings (every meter has a high and low limit
// and a stall time, the engine runs on the system clock as in the program) and
// times each whole cycle on the calling thread: for a listener that does
// nothing, for the engine with steady flows (no event), and for the engine
// with flows that cross their limits every few cycles (events to a sink that
// counts them). Prints nanoseconds per reading; the target is below 1000.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alarm_engine.h"

namespace {

using namespace tgf;
using steady = std::chrono::steady_clock;

struct Noop : AcquisitionListener {};
struct CountingSink : alarm::AlarmSink {
  long events = 0;
  void on_alarm(const alarm::AlarmEvent&) override { ++events; }
};

struct Figures {
  double mean_ns = 0, p50_ns = 0, p99_ns = 0, max_ns = 0;  // per reading, from whole cycles
};

// `flow_of(cycle, port)` gives each reading's flow; the total rises with the cycles.
template <class Flow>
Figures run(AcquisitionListener& listener, int cycles, int meters, Flow flow_of) {
  std::vector<Reading> readings(static_cast<size_t>(meters));
  for (int p = 0; p < meters; ++p) {
    readings[static_cast<size_t>(p)].port = p;
    readings[static_cast<size_t>(p)].name = std::to_string(p + 1) + "#进水";
    readings[static_cast<size_t>(p)].unit = "M3";
    readings[static_cast<size_t>(p)].state = "ok";
  }
  std::vector<double> per_reading;
  per_reading.reserve(static_cast<size_t>(cycles));
  double sum = 0;
  for (int c = 0; c < cycles; ++c) {
    for (int p = 0; p < meters; ++p) {
      Reading& r = readings[static_cast<size_t>(p)];
      r.flow = flow_of(c, p);
      r.total = 1000.0 + c * 0.01;
      r.time = Clock::now();
    }
    const auto t0 = steady::now();
    for (const Reading& r : readings) listener.on_reading(r);
    const double ns = std::chrono::duration<double, std::nano>(steady::now() - t0).count() / meters;
    per_reading.push_back(ns);
    sum += ns;
  }
  std::sort(per_reading.begin(), per_reading.end());
  Figures f;
  f.mean_ns = sum / cycles;
  f.p50_ns = per_reading[per_reading.size() / 2];
  f.p99_ns = per_reading[std::min(per_reading.size() - 1, per_reading.size() * 99 / 100)];
  f.max_ns = per_reading.back();
  return f;
}

void print(const char* name, const Figures& f, long events) {
  std::printf("%-34s %8.1f %8.1f %8.1f %9.1f %9ld\n", name, f.mean_ns, f.p50_ns, f.p99_ns, f.max_ns, events);
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  const int meters = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 256) : 256;

  alarm::AlarmSettings settings;
  for (int p = 0; p < meters; ++p) {
    settings.ports[static_cast<size_t>(p)].high = 60;
    settings.ports[static_cast<size_t>(p)].low = 5;
    settings.ports[static_cast<size_t>(p)].delay_s = 0;  // a crossing raises at once: the most events
    settings.ports[static_cast<size_t>(p)].stall_min = 10;
  }

  std::printf("bench_alarm: %d cycles of %d readings; ns per reading on the acquisition's thread\n", cycles, meters);
  std::printf("%-34s %8s %8s %8s %9s %9s\n", "listener", "mean", "p50", "p99", "max", "events");
  Noop noop;
  print("no-op listener", run(noop, cycles, meters, [](int, int) { return 30.0; }), 0);

  {
    CountingSink sink;
    alarm::AlarmEngine engine(sink);
    engine.configure(settings);
    for (int p = 0; p < meters; ++p) engine.set_full_scale(p, 100);
    const Figures f = run(engine, cycles, meters, [](int, int) { return 30.0; });
    print("engine, steady flows", f, sink.events);
  }
  {
    CountingSink sink;
    alarm::AlarmEngine engine(sink);
    engine.configure(settings);
    for (int p = 0; p < meters; ++p) engine.set_full_scale(p, 100);
    // Each meter crosses its high limit and back every 8 cycles, at its own phase.
    const Figures f = run(engine, cycles, meters, [](int c, int p) { return ((c + p) & 7) < 4 ? 70.0 : 30.0; });
    print("engine, limits crossed (events)", f, sink.events);
  }
  return 0;
}
