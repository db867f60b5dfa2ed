// sim.h - simulated target flowmeters on pseudo-terminals.
//
// Each meter gets a pseudo-terminal whose slave side is linked as comN in a
// port folder, so the serial driver opens it like a real port. One thread
// serves every meter: it answers each request (the meter's address byte, or
// its text) with the 8-byte reply
//     6 bytes packed BCD total, `decimals`+2 fraction digits
//     2 bytes flow x 10^decimals, unsigned 16-bit little-endian
// where `decimals` follows the full scale (<10: 4, <100: 3, <1000: 2,
// <10000: 1, else 0). The total integrates the flow over time; the flow
// wanders a little around its start value.
//
// Typical use in a test:
//     tgfsim::Simulator sim(dir);
//     sim.add({.port = 3, .address = 1, .full_scale = 50});
//     sim.start();
//     ... open com3 through the driver, write 01, read the reply ...
//     sim.stats(3).replies
// Destroying the simulator (or stop()) closes the terminals and removes the
// links it made.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tgfsim {

using Clock = std::chrono::steady_clock;

enum class Fault {
  none,
  silent,       // counts requests, never answers
  short_reply,  // the first 7 bytes of the reply
  long_reply,   // the reply and `long_extra` more bytes
  split,        // the reply in two parts with `split_pause_ms` between them
  noise,        // answers normally and sends 1..3 unsolicited bytes every `noise_every_ms`
  vanish,       // present for `vanish_after_ms`, away (hung up, link removed) for `vanish_for_ms`, again and again
};

struct MeterConfig {
  int port = 0;               // 0..255, linked as com<port>
  int address = 1;            // request byte 1..255; 0 = the request is `text`
  std::string text;           // text request when `address` is 0
  double full_scale = 50;     // decides the decimals
  double total = 0;           // start total
  double flow = -1;           // start flow; below 0: half the full scale
  double flow_variation = 0.02;  // relative wander of the flow
  int delay_ms = 0;           // from the request to the reply's first byte
  int pace_baud = 0;          // 0: the reply in one write; else byte by byte at this rate, 10 bits a character
  // With pace_baud: the reply's bytes go out in one write when its last byte
  // would have left, as a USB adapter hands over a received frame in one packet.
  bool pace_whole = false;
  Fault fault = Fault::none;
  int split_pause_ms = 100;
  int long_extra = 1;
  int noise_every_ms = 500;
  int vanish_after_ms = 1000;
  int vanish_for_ms = 1000;
  std::vector<uint8_t> fixed_reply;  // not empty: answer with exactly these bytes (faults still shape them)
  // Changes over time, in seconds from the meter's start (below 0: none), so
  // that alarms can be seen rising and clearing.
  double ramp_to = -1;      // the flow moves in a straight line from its start value to this ...
  double ramp_s = 0;        // ... over these seconds, and stays there
  double step_at_s = -1;    // from this second on the flow is `step_flow`
  double step_flow = 0;
  double back_at_s = -1;    // at this second the total falls by `back_by` (a reset or a swapped meter)
  double back_by = 0;
  double stall_at_s = -1;   // from this second on the total stands still while the flow goes on
  // The seconds since the meter's start that its flow and total follow; empty:
  // the steady clock. A test sets its own so that a loaded machine cannot
  // shift a profile's moments.
  std::function<double()> profile_clock;
};

struct MeterStats {
  uint64_t requests = 0;
  uint64_t replies = 0;       // replies whose last byte went out
  uint64_t noise_bytes = 0;
  uint64_t comebacks = 0;     // returns after a vanish
  bool away = false;
  std::vector<uint8_t> last_reply;
  Clock::time_point last_reply_end{};  // when the last reply's last byte was written
  // How far the byte pacing of the last reply fell behind its schedule (the
  // simulator's thread was late); a reply paced too late may arrive split
  // through no fault of the receiver.
  std::chrono::microseconds last_reply_late{0};
  // The speed the receiving side set on the terminal (0 when away or not a
  // standard rate): a real meter would answer noise at the wrong speed.
  unsigned line_baud = 0;
};

// Bounds of a meter's numbers: finite, and small enough that the reply's
// integers and the integrated total stay exact for weeks of running.
constexpr double kMaxFullScale = 1e9;
constexpr double kMaxFlow = 1e9;
constexpr double kMaxTotal = 1e12;
constexpr double kMaxSeconds = 31622400;  // a leap year: the longest a change may wait

// Decimals of the reply's flow for a full scale.
int decimals_for(double full_scale);
// The 8-byte reply for a total and a flow at `decimals`.
std::vector<uint8_t> encode_reply(double total, double flow, int decimals);

// The flow the meter's profile gives `seconds` after its start, before the wander.
double profile_flow(const MeterConfig& m, double start_flow, double seconds);

// "port=3,addr=1,fs=50,..." into `out`; false with a message on a bad field.
bool parse_meter(const std::string& text, MeterConfig& out, std::string& error);
// The command line's help text.
std::string usage();

class Simulator {
 public:
  // Links go into `port_dir`, which must exist.
  explicit Simulator(std::string port_dir);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Creates the meter's terminal and link at once (before or after start).
  // Throws std::runtime_error when that fails, the port is taken or a number
  // is outside its bounds (above).
  void add(const MeterConfig& config);
  void start();
  // Stops serving, closes every terminal and removes the links. Idempotent.
  void stop();

  MeterStats stats(int port) const;
  std::string link_path(int port) const;

  // Hangs the meter up now (terminal closed, link removed); it returns on a
  // new terminal after `outage`, or at come_back() when `outage` is zero.
  void vanish(int port, std::chrono::milliseconds outage);
  void come_back(int port);
  // Sends unsolicited bytes now.
  void inject(int port, const std::vector<uint8_t>& bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tgfsim
