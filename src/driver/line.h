// line.h - the driver's line-setting codes and the inter-frame gap they imply.
#pragma once

#include <chrono>
#include <optional>

#include "kernel_tty.h"

namespace pcomm {

struct LineSettings {
  int baud_code = 12;  // as given by the application
  int mode = 0x03;
  unsigned baud = 9600;
  int data_bits = 8;
  kt_parity parity = KT_PARITY_NONE;

  // start + data + parity + one stop bit
  int bits_per_char() const { return 1 + data_bits + (parity == KT_PARITY_NONE ? 0 : 1) + 1; }
};

// Baud codes 7..12 are 1200, 1800, 2400, 4800, 7200, 9600. The mode word holds
// the data-bits code (0..3 = 5..8 bits) in its low two bits and the parity in
// bits 3..5 (0x00 none, 0x08 odd, 0x18 even, 0x28 mark, 0x38 space); any other
// bit, or an unknown code, makes the pair invalid.
std::optional<LineSettings> decode_line(int baud_code, int mode);

// How long the line must stay quiet before a block counts as complete:
// 3.5 character times, at most `interval_ms` (when above 0), at least 2 ms.
// `burst_floor` is the spacing of a USB adapter's deliveries; it wins over
// the interval bound, since a gap shorter than it would split every reply.
// Never more than one second.
std::chrono::microseconds frame_gap(const LineSettings& line, int interval_ms,
                                    std::chrono::microseconds burst_floor);

}  // namespace pcomm
