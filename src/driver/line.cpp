/*
 * Turns the application's baud code and mode word into LineSettings, then derives from them how
 * long the line must stay quiet before a block ends; frame_gap relies on the baud and bits per
 * character that decode_line filled in.
 */
#include "line.h"

#include <algorithm>

namespace pcomm {

std::optional<LineSettings> decode_line(int baud_code, int mode) {
  static constexpr unsigned rates[] = {1200, 1800, 2400, 4800, 7200, 9600};
  if (baud_code < 7 || baud_code > 12) return std::nullopt;
  // 0x3B allows bits 0, 1 and 3..5 only.
  if ((mode & ~0x3B) != 0) return std::nullopt;

  LineSettings s;
  s.baud_code = baud_code;
  s.mode = mode;
  s.baud = rates[baud_code - 7];
  s.data_bits = 5 + (mode & 0x03);
  switch (mode & 0x38) {
    case 0x00: s.parity = KT_PARITY_NONE; break;
    case 0x08: s.parity = KT_PARITY_ODD; break;
    case 0x18: s.parity = KT_PARITY_EVEN; break;
    case 0x28: s.parity = KT_PARITY_MARK; break;
    case 0x38: s.parity = KT_PARITY_SPACE; break;
    // 0x10 and 0x20 pass the mask check above but name no parity, so they are rejected here.
    default: return std::nullopt;
  }
  return s;
}

std::chrono::microseconds frame_gap(const LineSettings& line, int interval_ms,
                                    std::chrono::microseconds burst_floor) {
  using std::chrono::microseconds;
  const long long bits_x10 = 35LL * line.bits_per_char();  // 3.5 characters, in tenths
  // At 9600 baud with 8 data bits and no parity: 350 tenths of a bit times 100000, divided by
  // 9600, gives 3645 µs; at 1200 baud it gives 29166 µs.
  microseconds gap{bits_x10 * 100000LL / line.baud};
  if (interval_ms > 0) gap = std::min(gap, microseconds{interval_ms * 1000LL});
  gap = std::max(gap, microseconds{2000});
  gap = std::max(gap, burst_floor);
  return std::min(gap, microseconds{1000000});
}

}  // namespace pcomm
