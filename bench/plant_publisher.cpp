// plant_publisher: a plant of simulated stations on an MQTT broker, for the
// plant view and the historian. Each station is the program's own publisher
// (its own connection, client id, will and retained status), publishing every
// meter once a period in the real reading format with believable values, its
// port states, and a retained alarm list per meter (one meter in ten has an
// active alarm).
//
//   plant_publisher [--host 127.0.0.1] [--port 1883] [--stations 20] [--meters 256]
//                   [--period-ms 1000] [--seconds 60] [--prefix bench] [--qos 1]
//
// Stations publish under <prefix>/pc01 … <prefix>/pcNN, so a plant view takes
// them with topics=<prefix>/+. Prints one line per second and, at the end,
// "offered <readings> published <messages> dropped <readings>".
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alarm_text.h"
#include "mqtt_publisher.h"

namespace {

using Steady = std::chrono::steady_clock;
std::atomic<bool> g_stop{false};

struct Options {
  std::string host = "127.0.0.1";
  int port = 1883;
  int stations = 20;
  int meters = 256;
  int period_ms = 1000;
  int seconds = 60;
  std::string prefix = "bench";
  int qos = 1;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--host") o.host = v;
    else if (a == "--port") o.port = std::atoi(v);
    else if (a == "--stations") o.stations = std::atoi(v);
    else if (a == "--meters") o.meters = std::atoi(v);
    else if (a == "--period-ms") o.period_ms = std::atoi(v);
    else if (a == "--seconds") o.seconds = std::atoi(v);
    else if (a == "--prefix") o.prefix = v;
    else if (a == "--qos") o.qos = std::atoi(v);
    else return false;
  }
  return o.stations > 0 && o.meters > 0 && o.meters <= 256 && o.period_ms > 0 && o.seconds > 0 && o.port > 0;
}

// One meter: a flow that wanders around its own level, a totaliser that
// integrates it, the decimals a 50 m³/h meter shows.
struct Meter {
  double level = 0, flow = 0, total = 0;
};

std::string fixed(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [--host H] [--port N] [--stations N] [--meters 1-256] [--period-ms N] [--seconds N] "
                 "[--prefix P] [--qos 0-2]\n",
                 argv[0]);
    return 2;
  }
  signal(SIGINT, [](int) { g_stop = true; });
  signal(SIGTERM, [](int) { g_stop = true; });

  std::vector<std::unique_ptr<tgf::MqttPublisher>> pubs;
  std::vector<std::vector<Meter>> meters(static_cast<size_t>(o.stations));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> level(5, 45), start_total(1000, 90000);
  for (int s = 0; s < o.stations; ++s) {
    tgf::MqttSettings m;
    m.enabled = true;
    m.host = o.host;
    m.port = o.port;
    m.qos = o.qos;
    char name[16];
    std::snprintf(name, sizeof name, "pc%02d", s + 1);
    m.topic = o.prefix + "/" + name;
    m.client_id = "plant-bench-" + o.prefix + "-" + name;
    tgf::MqttPublisherOptions po;
    po.queue_limit = static_cast<size_t>(o.meters) * 20;
    auto pub = std::make_unique<tgf::MqttPublisher>(
        m, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }, po);
    pub->start();
    for (int p = 0; p < o.meters; ++p) {
      Meter& mt = meters[static_cast<size_t>(s)].emplace_back();
      mt.level = mt.flow = level(rng);
      mt.total = start_total(rng);
      tgf::PortStateChange c;
      c.time = tgf::Clock::now();
      c.port = p;
      c.state = tgf::PortState::online;
      pub->on_port_state(c);
      // One meter in ten runs high: its retained list holds the alarm.
      std::vector<tgf::alarm::AlarmRow> rows;
      if (p % 10 == 3) {
        tgf::alarm::AlarmRow r;
        r.port = p;
        r.kind = tgf::alarm::Kind::high;
        r.active = true;
        r.raised = tgf::Clock::now();
        r.value = mt.level + 10;
        r.limit = mt.level + 5;
        rows.push_back(r);
      }
      pub->set_retained(tgf::alarm::port_alarm_topic(m.topic, p), tgf::alarm::port_alarm_json(p, rows));
    }
    pubs.push_back(std::move(pub));
  }

  std::normal_distribution<double> wander(0, 0.01);
  const auto period = std::chrono::milliseconds(o.period_ms);
  const auto start = Steady::now();
  const auto end = start + std::chrono::seconds(o.seconds);
  auto next = start;
  auto next_report = start + std::chrono::seconds(1);
  long long offered = 0;
  while (!g_stop && Steady::now() < end) {
    for (int s = 0; s < o.stations; ++s) {
      for (int p = 0; p < o.meters; ++p) {
        Meter& mt = meters[static_cast<size_t>(s)][static_cast<size_t>(p)];
        mt.flow = std::max(0.0, mt.flow + mt.level * wander(rng) + (mt.level - mt.flow) * 0.05);
        mt.total += mt.flow * o.period_ms / 3.6e6;
        tgf::Reading r;
        r.time = tgf::Clock::now();
        r.port = p;
        r.name = std::to_string(p + 1) + "#进水";
        r.unit = "M3";
        r.flow = std::round(mt.flow * 1000) / 1000;
        r.flow_text = fixed(mt.flow, 3);
        r.total = std::round(mt.total * 100) / 100;
        r.total_text = fixed(mt.total, 2);
        r.state = "ok";
        pubs[static_cast<size_t>(s)]->on_reading(r);
        ++offered;
      }
    }
    next += period;
    const auto now = Steady::now();
    if (now >= next_report) {
      uint64_t published = 0, dropped = 0;
      int up = 0;
      for (const auto& p : pubs) {
        const auto st = p->stats();
        published += st.published;
        dropped += st.dropped;
        up += st.connected ? 1 : 0;
      }
      std::printf("%5.1f s  offered %lld  published %llu  dropped %llu  connected %d/%d\n",
                  std::chrono::duration<double>(now - start).count(), offered,
                  static_cast<unsigned long long>(published), static_cast<unsigned long long>(dropped), up,
                  o.stations);
      std::fflush(stdout);
      next_report += std::chrono::seconds(1);
    }
    std::this_thread::sleep_until(next);
  }
  uint64_t published = 0, dropped = 0;
  for (auto& p : pubs) {
    p->stop(std::chrono::milliseconds(5000));  // orderly: status "offline", no will
    const auto st = p->stats();
    published += st.published;
    dropped += st.dropped;
  }
  std::printf("offered %lld published %llu dropped %llu\n", offered, static_cast<unsigned long long>(published),
              static_cast<unsigned long long>(dropped));
  return 0;
}
