// The plant on the station's side: what other stations sent (plant_message.h),
// turned into a PortView per remote meter for the face, readings and states
// for the history, and one log line when a station appears, goes offline and
// comes back. Plain C++, on the station's thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plant_message.h"
#include "port_view.h"

namespace tgf {

namespace history {
class HistoryStore;
}

class PlantViews {
 public:
  struct Sinks {
    // A remote meter's latest view (the feed); empty when no face paints.
    std::function<void(const PortView&)> view;
    std::function<void(const std::string& utf8)> line;  // a log line
    history::HistoryStore* history = nullptr;
    // The local time a station went offline ("2026-12-13 10:04:05") and the
    // time of day of a log line; the system clock when empty.
    std::function<std::string()> now_text;
    std::function<std::string()> time_of_day;
  };
  // Meters beyond this many (stations × ports) are not followed: a broker
  // full of strangers must not take the memory.
  static constexpr std::size_t kMaxMeters = 65536;
  static constexpr std::size_t kMaxStations = 4096;

  explicit PlantViews(Sinks sinks);

  // Messages in arrival order; `now` is the arrival on the monotonic clock.
  void apply(const std::vector<PlantMessage>& batch, std::chrono::steady_clock::time_point now);

  const PortView* view(const std::string& station, int port) const;
  bool station_known(const std::string& station) const { return stations_.count(station) > 0; }
  bool station_offline(const std::string& station) const;
  std::size_t meter_count() const { return meters_.size(); }

 private:
  struct Station {
    bool offline = false;
    std::string since;
    std::vector<int> ports;  // its meters, in the order they appeared
  };
  struct Key {
    std::string station;
    int port;
    bool operator<(const Key& o) const { return station != o.station ? station < o.station : port < o.port; }
  };

  Station* station(const PlantMessage& m);
  PortView* meter(Station& s, const std::string& station, int port);
  void status(Station& s, const PlantMessage& m);
  void send_view(const PortView& v);
  void log(const std::string& station, const char* what);
  // A station silent too long: its meters go, and its history rows stop.
  void forget(const std::string& station);

  Sinks sinks_;
  std::map<std::string, Station> stations_;
  std::map<Key, PortView> meters_;
  bool full_logged_ = false;
};

}  // namespace tgf
