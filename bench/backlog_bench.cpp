// bench_backlog: an outage of the broker with readings waiting on disk.
//
//   bench_backlog [outage s] [meters] [period ms]     (default 60 256 1000; the README's run: 600)
//
// A persistent QoS 1 subscriber (a historian) stays subscribed; the broker
// stops; the meters' readings for the outage are offered (with their own times
// spread over the outage, offered as fast as the publisher takes them, so the
// run does not last the outage); the broker comes back while live readings go
// on at the meters' pace. Prints the readings offered and received (in order
// per port, or not), the disk per waiting reading, and the time to drain.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mosquitto_broker.h"
#include "mqtt_payload.h"
#include "mqtt_publisher.h"
#include "mqtt_subscriber.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

tgf::Reading make(int port, long n, tgf::Clock::time_point t) {
  tgf::Reading r;
  r.time = t;
  r.port = port;
  r.name = std::to_string(port) + "#进水";
  r.unit = "M3";
  r.flow = 252.2;
  r.flow_text = "252.2";
  r.total = 98767.46 + static_cast<double>(n);
  r.total_text = std::to_string(98767 + n) + ".46";
  r.state = "ok";
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int outage_s = argc > 1 ? std::atoi(argv[1]) : 60;
  const int meters = argc > 2 ? std::atoi(argv[2]) : 256;
  const int period_ms = argc > 3 ? std::atoi(argv[3]) : 1000;

  std::string templ = (fs::temp_directory_path() / "tgf-bench-backlog-XXXXXX").string();
  if (!mkdtemp(templ.data())) return 1;
  const std::string db = templ + "/tgfmon-backlog.db";

  tgf::test::MosquittoBroker::Options bo;
  bo.persistence = true;
  tgf::test::MosquittoBroker broker(bo);
  if (auto e = broker.start(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  tgf::test::MqttSubscriber sub(broker.port(), "bench/pc/+/reading", 1, "bench-historian", false);
  if (auto e = sub.start(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }

  std::mutex mu;
  Steady::time_point drained_at{};
  std::string drained_line;
  tgf::MqttSettings s;
  s.enabled = true;
  s.host = "127.0.0.1";
  s.port = broker.port();
  s.topic = "bench/pc";
  s.client_id = "bench-publisher";
  s.qos = 1;
  tgf::MqttPublisherOptions o;
  o.retry_min = 200ms;
  o.retry_max = 1000ms;
  o.backlog_file = db;
  tgf::MqttPublisher pub(s, [&](const std::string& line) {
    std::lock_guard lock(mu);
    if (line.find("积压补发完毕") != std::string::npos) {
      drained_at = Steady::now();
      drained_line = line;
    }
  }, o);
  pub.start();
  while (!pub.stats().connected) std::this_thread::sleep_for(10ms);

  broker.stop();
  while (pub.stats().connected) std::this_thread::sleep_for(10ms);

  // The outage's readings, each with its own time.
  std::map<int, std::vector<std::string>> offered;
  const auto t0 = tgf::Clock::now() - std::chrono::seconds(outage_s);
  const long cycles = static_cast<long>(outage_s) * 1000 / period_ms;
  for (long c = 0; c < cycles; ++c) {
    for (int p = 1; p <= meters; ++p) {
      const tgf::Reading r = make(p, c, t0 + std::chrono::milliseconds(c * period_ms));
      offered[p].push_back(tgf::reading_json(r));
      pub.on_reading(r);
    }
    // The queue holds 10,000: let the network thread move it to disk.
    if (pub.stats().queued > 5000) std::this_thread::sleep_for(50ms);
  }
  const uint64_t waiting = cycles * meters;
  while (pub.stats().backlog < waiting) std::this_thread::sleep_for(20ms);
  const auto file_bytes = fs::file_size(db) + (fs::exists(db + "-wal") ? fs::file_size(db + "-wal") : 0);

  // The broker returns; live readings go on at the meters' pace while the backlog drains.
  const auto back = Steady::now();
  if (auto e = broker.start(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  long live_cycles = 0;
  auto next = Steady::now();
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (drained_at != Steady::time_point{}) break;
    }
    for (int p = 1; p <= meters; ++p) {
      const tgf::Reading r = make(p, cycles + live_cycles, tgf::Clock::now());
      offered[p].push_back(tgf::reading_json(r));
      pub.on_reading(r);
    }
    ++live_cycles;
    next += std::chrono::milliseconds(period_ms);
    std::this_thread::sleep_until(next);
  }
  std::size_t total = 0;
  for (auto& [p, v] : offered) total += v.size();
  sub.wait_for([&](const std::vector<tgf::test::MqttMessage>& ms) { return ms.size() >= total; }, 600s);
  const double all_in_s = std::chrono::duration<double>(Steady::now() - back).count();

  // Received, once each, in order per port?
  std::map<int, std::vector<std::string>> got;
  std::set<std::string> seen;
  for (const auto& m : sub.messages()) {
    if (!seen.insert(m.payload).second) continue;
    got[std::atoi(m.topic.c_str() + m.topic.find("/com") + 4)].push_back(m.payload);
  }
  std::size_t received = 0;
  bool backlog_in_order = true;
  for (auto& [p, v] : got) {
    received += v.size();
    // The outage's readings among those received, in the order received.
    std::vector<std::string> outage;
    const std::set<std::string> old(offered[p].begin(), offered[p].begin() + cycles);
    for (const auto& x : v)
      if (old.count(x)) outage.push_back(x);
    backlog_in_order = backlog_in_order && outage == std::vector<std::string>(offered[p].begin(), offered[p].begin() + cycles);
  }
  double drain_s;
  {
    std::lock_guard lock(mu);
    drain_s = std::chrono::duration<double>(drained_at - back).count();
  }
  pub.stop();

  std::printf("outage %d s, %d meters every %d ms, QoS 1, persistent subscriber\n", outage_s, meters, period_ms);
  std::printf("  readings waiting on disk      %lu\n", static_cast<unsigned long>(waiting));
  std::printf("  backlog file (with WAL)       %.1f MB, %.0f bytes a reading\n", static_cast<double>(file_bytes) / 1e6,
              static_cast<double>(file_bytes) / static_cast<double>(waiting));
  std::printf("  drained after the broker's return  %.1f s (%.0f readings/s beside %d live/s)\n", drain_s,
              static_cast<double>(waiting) / drain_s, meters * 1000 / period_ms);
  std::printf("  all received after            %.1f s\n", all_in_s);
  std::printf("  offered %zu (%lu live during the drain), received %zu distinct, outage readings in order per port: %s\n",
              total, static_cast<unsigned long>(live_cycles * meters), received, backlog_in_order ? "yes" : "NO");
  std::printf("  %s\n", drained_line.c_str());
  fs::remove_all(templ);
  return received == total && backlog_in_order ? 0 : 2;
}
