/*
 * Turns batches of messages from other stations into one PortView per remote meter, a record per
 * station with its offline state and time, history calls and log lines. apply walks each batch in
 * order: a forget drops a station; any other message first finds or creates its station, a status
 * changes the station's offline state, and the rest find or create the meter and update it before
 * its view is sent. Stations and meters are capped by kMaxStations and kMaxMeters, and messages
 * past the caps are dropped. Station.ports lists a station's meters so that status and forget can
 * reach their keys in meters_.
 */
#include "plant_views.h"

#include <cmath>
#include <ctime>

#include "history_store.h"
#include "time_of_day.h"

namespace tgf {
namespace {

// Local wall-clock time as "YYYY-MM-DD HH:MM:SS", the default for now_text; localtime_r fills a
// local tm rather than shared static storage.
std::string local_now_text() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A reading's time point as local HH:MM:SS, shown as the meter's reply time.
std::string time_of_day_of(Clock::time_point t) {
  const std::time_t s = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

// Any other word, an empty one included, counts as offline.
PortState state_of(const std::string& word) {
  if (word == "online") return PortState::online;
  if (word == "gone") return PortState::gone;
  if (word == "bad") return PortState::bad;
  return PortState::offline;
}

}  // namespace

// Empty clocks fall back to the system's, so a caller may pass fixed texts instead.
PlantViews::PlantViews(Sinks sinks) : sinks_(std::move(sinks)) {
  if (!sinks_.now_text) sinks_.now_text = local_now_text;
  if (!sinks_.time_of_day) sinks_.time_of_day = [] { return time_of_day_text(); };
}

const PortView* PlantViews::view(const std::string& station, int port) const {
  const auto it = meters_.find(Key{station, port});
  return it == meters_.end() ? nullptr : &it->second;
}

bool PlantViews::station_offline(const std::string& station) const {
  const auto it = stations_.find(station);
  return it != stations_.end() && it->second.offline;
}

void PlantViews::send_view(const PortView& v) {
  if (sinks_.view) sinks_.view(v);
}

// Nothing is logged without a line sink; the line reads "[time]:站点 <station> <what>".
void PlantViews::log(const std::string& station, const char* what) {
  if (sinks_.line) sinks_.line("[" + sinks_.time_of_day() + "]:站点 " + station + " " + what);
}

PlantViews::Station* PlantViews::station(const PlantMessage& m) {
  if (const auto it = stations_.find(m.station); it != stations_.end()) return &it->second;
  // At the cap a new station is refused and its message dropped; stations already known still get
  // through.
  if (stations_.size() >= kMaxStations) return nullptr;
  Station& s = stations_[m.station];
  // A station is seen first by its retained status, or by a reading when it
  // publishes from an older program; a retained "offline" is a station that
  // stopped before this PC looked.
  if (m.kind == PlantMessage::Kind::status && m.word == "offline") {
    s.offline = true;
    s.since = sinks_.now_text();
    log(m.station, "离线");
  } else {
    log(m.station, "上线");
  }
  return &s;
}

// A new meter starts as "comN" and 脱机 and copies its station's offline state and since-time, so it
// shows grey at once when the station is offline.
PortView* PlantViews::meter(Station& s, const std::string& station, int port) {
  auto it = meters_.find(Key{station, port});
  if (it != meters_.end()) return &it->second;
  if (meters_.size() >= kMaxMeters) {
    // full_logged_ keeps the cap's log line to one per PlantViews, however many meters are refused
    // afterwards.
    if (!full_logged_ && sinks_.line)
      sinks_.line("[" + sinks_.time_of_day() + "]:全厂视图：其他站点的表计超过 " + std::to_string(kMaxMeters) +
                  " 个，新的表计不再显示");
    full_logged_ = true;
    return nullptr;
  }
  PortView& v = meters_[Key{station, port}];
  v.port = port;
  v.station = station;
  v.title = "com" + std::to_string(port);
  v.state = "脱机";
  v.station_offline = s.offline;
  v.station_since = s.since;
  s.ports.push_back(port);
  return &v;
}

void PlantViews::status(Station& s, const PlantMessage& m) {
  const bool offline = m.word == "offline";
  // A repeated status changes nothing and logs nothing; any word other than "offline" counts as
  // online.
  if (offline == s.offline) return;
  s.offline = offline;
  s.since = offline ? sinks_.now_text() : std::string();
  log(m.station, offline ? "离线" : "上线");
  // Every meter of the station is sent again with the new station state; only going offline writes
  // an offline state to the history, at the message's arrival time.
  for (int port : s.ports) {
    PortView& v = meters_[Key{m.station, port}];
    v.station_offline = offline;
    v.station_since = s.since;
    send_view(v);
    // A station that is gone polls nothing: its meters' minutes count offline
    // until its port states say otherwise.
    if (sinks_.history && offline) {
      PortStateChange c;
      c.time = m.arrived;
      c.port = port;
      c.state = PortState::offline;
      sinks_.history->on_remote_state(m.station, c);
    }
  }
}

void PlantViews::forget(const std::string& name) {
  const auto it = stations_.find(name);
  if (it == stations_.end()) return;
  // The meters go before the station, since its port list is the only way to find their keys.
  for (int port : it->second.ports) meters_.erase(Key{name, port});
  stations_.erase(it);
  if (sinks_.history) sinks_.history->forget_remote(name);
}

void PlantViews::apply(const std::vector<PlantMessage>& batch, std::chrono::steady_clock::time_point now) {
  for (const PlantMessage& m : batch) {
    if (m.kind == PlantMessage::Kind::forget) {
      forget(m.station);
      continue;
    }
    // Null means the station cap refused a new station.
    Station* s = station(m);
    if (!s) continue;
    if (m.kind == PlantMessage::Kind::status) {
      status(*s, m);
      continue;
    }
    PortView* v = meter(*s, m.station, m.port);
    if (!v) continue;
    switch (m.kind) {
      case PlantMessage::Kind::reading: {
        const Reading& r = m.reading;
        // A reading proves the station alive even before its status says so.
        if (s->offline) {
          // A copy with the word "online" makes status() bring the station back and resend its
          // meters before this reading's own view goes.
          PlantMessage back = m;
          back.word = "online";
          status(*s, back);
        }
        // A face that paints nothing (the service) needs none of the texts.
        if (sinks_.view) {
          v->title = "com" + std::to_string(m.port);
          if (!r.name.empty()) v->title += "-(" + r.name + ")";
          v->flow = r.flow_text;
          v->unit = r.unit + "/h";
          v->total = r.total_text.empty() ? "-" : r.total_text;
          v->reply_time = time_of_day_of(r.time);
          v->loss = static_cast<float>(r.loss);
          v->state = r.state.empty() ? "ok" : r.state;
        }
        // A reading clears the flags an earlier port_state set; last_reply takes the monotonic
        // `now` passed to apply.
        v->offline = false;
        v->gone = false;
        v->last_reply = now;
        if (sinks_.history) sinks_.history->on_remote_reading(m.station, r);
        break;
      }
      case PlantMessage::Kind::port_state: {
        const PortState st = state_of(m.word);
        // A "gone" word sets both flags and 脱机; "bad" sets neither and leaves the state text as it
        // was.
        v->offline = st == PortState::offline || st == PortState::gone;
        v->gone = st == PortState::gone;
        if (v->offline) v->state = "脱机";
        if (sinks_.history) {
          PortStateChange c;
          c.time = m.arrived;
          c.port = m.port;
          c.state = st;
          sinks_.history->on_remote_state(m.station, c);
        }
        break;
      }
      case PlantMessage::Kind::alarms: {
        std::string text;
        // Joined by single spaces, e.g. {"流量高","通讯中断"} gives "流量高 通讯中断"; an empty list clears the
        // text.
        for (const std::string& a : m.alarms) text += (text.empty() ? "" : " ") + a;
        v->alarms = std::move(text);
        break;
      }
      case PlantMessage::Kind::status:
      case PlantMessage::Kind::forget: break;
    }
    // Every message that reached a meter sends its view once, even when nothing in it changed.
    send_view(*v);
  }
}

}  // namespace tgf
