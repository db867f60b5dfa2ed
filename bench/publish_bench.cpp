// bench_publish: what publishing to MQTT costs the acquisition's thread, and how
// many readings a second reach a subscriber through a local Mosquitto broker.
//
//   bench_publish [seconds] [meters] [period ms] [qos]     (default 5 256 50 1)
//
// Runs the same paced load (every meter answers once per period) against a
// listener that does nothing and against MqttPublisher, side by side in one run,
// timing every on_reading call on the calling thread; a subscriber counts what
// arrives. A last run offers readings as fast as the queue takes them, for the
// throughput ceiling. Prints a table; not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mosquitto_broker.h"
#include "mqtt_publisher.h"
#include "mqtt_subscriber.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

struct Figures {
  const char* name = "";
  long offered = 0;
  double seconds = 0;
  std::vector<double> call_us;  // one entry per on_reading
  long received = -1;           // by the subscriber; -1: no subscriber
  double drain_s = 0;           // after the last call until the last arrival
  uint64_t dropped = 0;
};

tgf::Reading make_reading(int port, long seq) {
  tgf::Reading r;
  r.time = tgf::Clock::now();
  r.port = port;
  r.name = std::to_string(port + 1) + "#进水";
  r.unit = "M3";
  r.flow = 252.2;
  r.flow_text = "252.2";
  r.total = 98767.46 + static_cast<double>(seq);
  r.total_text = std::to_string(98767 + seq) + ".46";
  r.loss = 0;
  r.state = "ok";
  return r;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Every meter once per period for `seconds`, as the poll cycle would deliver.
Figures paced(const char* name, tgf::AcquisitionListener& listener, int meters, int period_ms, int seconds) {
  Figures f;
  f.name = name;
  const auto start = Steady::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto next = start;
  long seq = 0;
  std::vector<tgf::Reading> batch(static_cast<size_t>(meters));
  while (next < end) {
    // The readings exist before the listener is called, as in the acquisition.
    for (int m = 0; m < meters; ++m) batch[static_cast<size_t>(m)] = make_reading(m, seq);
    for (const auto& r : batch) {
      const auto t0 = Steady::now();
      listener.on_reading(r);
      const auto t1 = Steady::now();
      f.call_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    f.offered += meters;
    ++seq;
    next += std::chrono::milliseconds(period_ms);
    std::this_thread::sleep_until(next);
  }
  f.seconds = std::chrono::duration<double>(Steady::now() - start).count();
  return f;
}

void wait_arrivals(Figures& f, const tgf::test::MqttSubscriber& sub, long before) {
  const auto t0 = Steady::now();
  long last = -1;
  auto last_change = t0;
  for (;;) {
    const long got = static_cast<long>(sub.count()) - before;
    if (got != last) {
      last = got;
      last_change = Steady::now();
    }
    if (got >= f.offered || Steady::now() - last_change > 5s) break;
    std::this_thread::sleep_for(5ms);
  }
  f.received = last;
  f.drain_s = std::chrono::duration<double>(last_change - t0).count();
}

void print(const Figures& f) {
  double sum = 0;
  for (double v : f.call_us) sum += v;
  const double mean = f.call_us.empty() ? 0 : sum / static_cast<double>(f.call_us.size());
  std::printf("| %-24s | %8ld | %8.0f | %6.3f | %6.3f | %6.3f | %7.1f | ", f.name, f.offered,
              static_cast<double>(f.offered) / f.seconds, mean, percentile(f.call_us, 0.5),
              percentile(f.call_us, 0.99), percentile(f.call_us, 1.0));
  if (f.received < 0) std::printf("%8s | %6s | %7s | %7s |\n", "-", "-", "-", "-");
  else
    std::printf("%8ld | %6ld | %7lu | %7.2f |\n", f.received, f.offered - f.received,
                static_cast<unsigned long>(f.dropped), f.drain_s);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int meters = argc > 2 ? std::atoi(argv[2]) : 256;
  const int period_ms = argc > 3 ? std::atoi(argv[3]) : 50;
  const int qos = argc > 4 ? std::atoi(argv[4]) : 1;
  if (seconds <= 0 || meters <= 0 || period_ms <= 0 || qos < 0 || qos > 2) {
    std::fprintf(stderr, "usage: %s [seconds] [meters] [period ms] [qos 0..2]\n", argv[0]);
    return 2;
  }

  tgf::test::MosquittoBroker broker;
  if (const std::string e = broker.start(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  tgf::test::MqttSubscriber sub(broker.port(), "tgfbench/+/reading", qos);
  sub.count_only();
  if (const std::string e = sub.start(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }

  tgf::MqttSettings s;
  s.enabled = true;
  s.host = "127.0.0.1";
  s.port = broker.port();
  s.topic = "tgfbench";
  s.client_id = "tgf-bench";
  s.qos = qos;
  tgf::MqttPublisher pub(s, [&](const std::string& l) { std::fprintf(stderr, "%s\n", l.c_str()); });
  pub.start();
  for (int i = 0; i < 1000 && !pub.stats().connected; ++i) std::this_thread::sleep_for(10ms);
  if (!pub.stats().connected) {
    std::fprintf(stderr, "the publisher did not connect\n");
    return 1;
  }

  std::printf("%d meters every %d ms (%d readings/s offered) for %d s, QoS %d, broker %s on 127.0.0.1:%d\n\n",
              meters, period_ms, meters * 1000 / period_ms, seconds, qos, tgf::test::MosquittoBroker::program,
              broker.port());
  std::printf("| %-24s | %8s | %8s | %6s | %6s | %6s | %7s | %8s | %6s | %7s | %7s |\n", "listener", "readings",
              "per s", "µs avg", "µs p50", "µs p99", "µs max", "received", "lost", "dropped", "drain s");
  std::printf("|%s|\n", std::string(146, '-').c_str());

  tgf::AcquisitionListener none;
  print(paced("no-op listener", none, meters, period_ms, seconds));

  long before = static_cast<long>(sub.count());
  Figures f = paced("MqttPublisher", pub, meters, period_ms, seconds);
  wait_arrivals(f, sub, before);
  f.dropped = pub.stats().dropped;
  print(f);

  // As fast as the queue takes them: offered only while it has room, so that
  // nothing is dropped and the figure is what broker and subscriber keep up with.
  Figures flat;
  flat.name = "MqttPublisher, flat out";
  before = static_cast<long>(sub.count());
  const uint64_t dropped_before = pub.stats().dropped;
  const auto t0 = Steady::now();
  long seq = 0;
  while (Steady::now() - t0 < std::chrono::seconds(seconds)) {
    if (pub.stats().queued >= 5000) {
      std::this_thread::yield();
      continue;
    }
    const tgf::Reading r = make_reading(static_cast<int>(seq % meters), seq);
    const auto c0 = Steady::now();
    pub.on_reading(r);
    flat.call_us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - c0).count());
    ++flat.offered;
    ++seq;
  }
  wait_arrivals(flat, sub, before);
  flat.seconds = std::chrono::duration<double>(Steady::now() - t0).count();  // until the last arrival
  flat.dropped = pub.stats().dropped - dropped_before;
  print(flat);

  pub.stop();
  const auto st = pub.stats();
  std::printf("\npublisher: %lu published, %lu acknowledged, %lu dropped\n", static_cast<unsigned long>(st.published),
              static_cast<unsigned long>(st.acknowledged), static_cast<unsigned long>(st.dropped));
  return 0;
}
