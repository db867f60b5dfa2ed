// What the acquisition reports to its listeners (the window, the history store,
// the MQTT publisher): plain C++ values, texts in UTF-8, so that a listener
// needs neither Qt nor the device record.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tgf {

using Clock = std::chrono::system_clock;

// An accepted reply: an exact block of the port's reply length, decoded, and
// plausible for the meter (decimal digits, flow in range, a total that moves
// as the flow allows).
struct Reading {
  Clock::time_point time;
  int port = 0;
  std::string name;        // from the definition line, UTF-8 (may be empty)
  std::string unit;        // UTF-8
  std::string flow_text;   // with the device's decimals, as the panel shows it
  double flow = 0;         // the same value as a number
  std::string total_text;  // as the panel shows it; digits A-F where a nibble is above 9
  double total = 0;        // NaN when total_text is not a decimal number
  double loss = 0;         // percent, as the row shows it
  std::string state;       // the row's state word, UTF-8 ("ok", "网络差", "答复错误", "脱机")
};

// Whether a meter answers. `offline` follows the miss rule (no block for more
// than two miss-timer ticks); `gone` means the device itself went away
// (unplugged adapter), `online` that a block arrived or the device is back.
// `bad`: the meter answers, but none of its last replies was a true reading.
enum class PortState { online, offline, gone, bad };

inline const char* port_state_name(PortState s) {
  switch (s) {
    case PortState::online: return "online";
    case PortState::offline: return "offline";
    case PortState::gone: return "gone";
    case PortState::bad: return "bad";
  }
  return "offline";
}

struct PortStateChange {
  Clock::time_point time;
  int port = 0;
  std::string name;  // UTF-8
  PortState state = PortState::offline;
};

// What a port's row shows of its line at this moment.
struct PortFigures {
  int port = 0;
  double loss = 0;                // percent, 0 when nothing is lost
  const char* state = "ok";       // the row's state word, UTF-8, a static text
};

// Listeners are called on the acquisition's thread (the GUI thread in the
// window) and must return at once: anything slow goes to their own thread.
class AcquisitionListener {
 public:
  virtual ~AcquisitionListener() = default;
  virtual void on_request(int /*port*/, Clock::time_point /*time*/) {}
  virtual void on_reading(const Reading& /*reading*/) {}
  // A block that was not an exact reply (short, long, glued).
  virtual void on_bad_reply(int /*port*/, Clock::time_point /*time*/, int /*bytes*/) {}
  // A true reply of a port whose definition line did not convert: the meter
  // answered, but its values cannot be read with the wrong scale.
  virtual void on_reply_without_value(int /*port*/, Clock::time_point /*time*/) {}
  virtual void on_port_state(const PortStateChange& /*change*/) {}
  // The port's counters moved (a request went out or a block came in): the
  // loss rate and state word its row shows now, whether or not a reading came.
  virtual void on_port_figures(const PortFigures& /*figures*/) {}
};

}  // namespace tgf
