// The last hour of every meter for the live chart, one point a second: the
// mean of the second's readings as 8 bytes (the low 32 bits of the second's
// first epoch milliseconds and the flow as float), rebuilt against the
// meter's newest time on the way out. An hour on a chart is seconds a pixel,
// and at 256 meters polled every 15 ms every reading would take 150 MB.
// Offline stretches of the same hour beside them. Not locked: the store locks it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "history_rows.h"

namespace tgf::history {

class LiveBuffer {
 public:
  static constexpr int kPorts = 256;
  static constexpr std::int64_t kSpanMs = 3600 * 1000;
  // A point a second; a clock that jumps about cannot make more than this.
  static constexpr std::size_t kMaxPoints = 7200;

  void add(int port, std::int64_t ms, double flow);
  void offline(int port, std::int64_t ms);
  void online(int port, std::int64_t ms);

  // The port's points with time >= from_ms, oldest first.
  std::vector<LivePoint> points(int port, std::int64_t from_ms) const;
  // The port's offline stretches that end at or after from_ms.
  std::vector<OfflineSpan> offline_spans(int port, std::int64_t from_ms) const;
  std::size_t point_count() const;

 private:
  struct Packed {
    std::uint32_t low_ms;
    float flow;
  };
  struct Port {
    std::deque<Packed> points;
    std::int64_t newest_ms = 0;
    int in_second = 0;  // readings folded into the newest point
    std::deque<OfflineSpan> spans;
  };
  void trim(Port& p, std::int64_t now_ms);

  std::array<Port, kPorts> ports_;
};

}  // namespace tgf::history
