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

struct AlarmEvent {
  enum class Type : std::uint8_t { raise, clear, ack };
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
  std::string operator_name; // for an ack: the login name of who acknowledged
};

const char* event_type_code(AlarmEvent::Type type);  // "raise", "clear", "ack"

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
};

// Where the engine's events go. Called on the engine's thread, in order; a
// sink must return at once (anything slow goes to its own thread).
class AlarmSink {
 public:
  virtual ~AlarmSink() = default;
  virtual void on_alarm(const AlarmEvent& event) = 0;
};

}  // namespace tgf::alarm
