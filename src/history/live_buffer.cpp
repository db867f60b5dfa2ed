/*
 * Keeps, per port, a rolling hour of one-second flow points and the offline stretches beside them.
 * add folds each second's readings into a running mean and starts a new packed point on each new
 * second, and trim evicts points by age and count. offline and online open and close stretches.
 * Points keep only the low 32 bits of their time, so every age and every rebuilt time is taken
 * from newest_ms; that is why a reading older than the newest clears the points.
 */
#include "live_buffer.h"

#include <algorithm>

namespace tgf::history {

namespace {
bool valid_port(int port) { return port >= 0 && port < LiveBuffer::kPorts; }
}  // namespace

void LiveBuffer::trim(Port& p, std::int64_t now_ms) {
  const auto now_low = static_cast<std::uint32_t>(now_ms);
  while (!p.points.empty() &&
         (static_cast<std::uint32_t>(now_low - p.points.front().low_ms) > kSpanMs || p.points.size() > kMaxPoints))
    p.points.pop_front();
  // Only the last stretch can be open (to_ms 0), and an open stretch is kept however old it is.
  while (!p.spans.empty() && p.spans.front().to_ms != 0 && p.spans.front().to_ms < now_ms - kSpanMs)
    p.spans.pop_front();
}

void LiveBuffer::add(int port, std::int64_t ms, double flow) {
  if (!valid_port(port)) return;
  Port& p = ports_[port];
  // A reading older than the newest (a clock step back) starts the hour anew,
  // so that ages computed from the newest stay true.
  if (ms < p.newest_ms) p.points.clear();
  if (!p.points.empty() && ms / 1000 == p.newest_ms / 1000) {
    // The same second: its point takes the running mean.
    Packed& last = p.points.back();
    ++p.in_second;
    // Incremental mean: readings 10 then 20 in one second give 10 + (20 - 10) / 2 = 15, and low_ms
    // stays the second's first millisecond.
    last.flow += static_cast<float>((flow - static_cast<double>(last.flow)) / p.in_second);
    p.newest_ms = ms;
    return;
  }
  p.newest_ms = ms;
  p.in_second = 1;
  p.points.push_back({static_cast<std::uint32_t>(ms), static_cast<float>(flow)});
  trim(p, ms);
}

void LiveBuffer::offline(int port, std::int64_t ms) {
  if (!valid_port(port)) return;
  Port& p = ports_[port];
  // A repeated offline keeps the first start.
  if (!p.spans.empty() && p.spans.back().to_ms == 0) return;
  p.spans.push_back({ms, 0});
  trim(p, ms);
}

void LiveBuffer::online(int port, std::int64_t ms) {
  if (!valid_port(port)) return;
  Port& p = ports_[port];
  if (!p.spans.empty() && p.spans.back().to_ms == 0) p.spans.back().to_ms = std::max(ms, p.spans.back().from_ms);
}

std::vector<LivePoint> LiveBuffer::points(int port, std::int64_t from_ms) const {
  std::vector<LivePoint> out;
  if (!valid_port(port)) return out;
  const Port& p = ports_[port];
  const auto newest_low = static_cast<std::uint32_t>(p.newest_ms);
  out.reserve(p.points.size());
  for (const Packed& q : p.points) {
    // The age is taken from the newest, then turned back into full milliseconds: a point 3000 ms
    // older comes back as newest_ms - 3000.
    const std::int64_t ms = p.newest_ms - static_cast<std::uint32_t>(newest_low - q.low_ms);
    if (ms >= from_ms) out.push_back({ms, q.flow});
  }
  return out;
}

std::vector<OfflineSpan> LiveBuffer::offline_spans(int port, std::int64_t from_ms) const {
  std::vector<OfflineSpan> out;
  if (!valid_port(port)) return out;
  for (const OfflineSpan& s : ports_[port].spans)
    if (s.to_ms == 0 || s.to_ms >= from_ms) out.push_back(s);
  return out;
}

std::size_t LiveBuffer::point_count() const {
  std::size_t n = 0;
  for (const Port& p : ports_) n += p.points.size();
  return n;
}

}  // namespace tgf::history
