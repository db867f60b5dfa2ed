// What an alarm is, wherever the program meets one: its kind with a
// fixed code and Chinese word, the event the engine sends out, and a row of
// the current list. Plain C++, texts in UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace tgf::alarm {

using Clock = std::chrono::system_clock;

enum class Kind : std::uint8_t { high, low, offline, backwards, stall, definition };
constexpr int kKindCount = 6;

// "high", "low", "offline", "backwards", "stall", "definition": the code in
// the journal, the MQTT payloads and the settings.
const char* kind_code(Kind kind);
// 流量高, 流量低, 通讯中断, 表计回退, 累计停走, 定义有误 (UTF-8).
const char* kind_text(Kind kind);
// The kind of a code; false when the code is none of them.
bool kind_from_code(const std::string& code, Kind& out);

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// The operator's shelving of a port's kind: while it lasts the kind's alarms
// are listed apart, wait for no acknowledgement and do not beep.
struct Shelf {
  bool on = false;
  Clock::time_point since;  // when it was shelved
  Clock::time_point until;  // when it returns by itself
  std::string reason;
  std::string by;  // the login name of who shelved it
};

// A port's kind under a shelf, as the page lists it and the journal keeps it.
struct ShelvedKind {
  int port = 0;
  std::string name;  // the meter's, as the engine last knew it
  Kind kind = Kind::high;
  Shelf shelf;
};

struct AlarmEvent {
  // repeat: a chattering alarm's condition came back (its count grew);
  // shelve / unshelve: the operator's shelving began or ended (by hand, or
  // by itself when its time was up: no operator then).
  enum class Type : std::uint8_t { raise, clear, ack, repeat, shelve, unshelve };
  Type type = Type::raise;
  std::uint64_t id = 0;  // the alarm's number, the same in its raise, clear and ack
  int port = 0;
  std::string name;  // the meter's name, UTF-8 (may be empty)
  Kind kind = Kind::high;
  // At the raise: the value that raised it and the limit it crossed (flow and
  // high/low limit; total now and before for backwards; flow and minutes for
  // stall); NaN where the kind has none.
  double value = kNoValue;
  double limit = kNoValue;
  Clock::time_point raised;  // when the alarm was raised
  Clock::time_point time;    // when this event happened
  std::string operator_name; // for an ack, shelve, unshelve: the login name of who did it
  // A chattering alarm (频繁报警): how often its condition came within the window.
  bool chatter = false;
  int count = 0;
  Shelf shelf;  // the port's kind's shelving as it stands after this event
};

// "raise", "clear", "ack", "repeat", "shelve", "unshelve"
const char* event_type_code(AlarmEvent::Type type);

// One alarm of the current list: active and unacknowledged, active and
// acknowledged, or cleared but unacknowledged.
struct AlarmRow {
  std::uint64_t id = 0;
  int port = 0;
  std::string name;
  Kind kind = Kind::high;
  double value = kNoValue;
  double limit = kNoValue;
  Clock::time_point raised;
  bool active = true;
  bool acked = false;
  Clock::time_point cleared;  // meaningful when !active
  Clock::time_point acked_at; // meaningful when acked
  std::string acked_by;
  bool chatter = false;  // 频繁报警: one row for a condition that keeps coming back
  int count = 0;         // how often it came, for a chattering row
  Shelf shelf;           // its port's kind's shelving
};

// Where the engine's events go. Called on the engine's thread, in order; a
// sink must return at once (anything slow goes to its own thread).
class AlarmSink {
 public:
  virtual ~AlarmSink() = default;
  virtual void on_alarm(const AlarmEvent& event) = 0;
};

}  // namespace tgf::alarm
