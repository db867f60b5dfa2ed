// The totaliser's rise between two readings that lie on either side of a
// boundary (midnight, a shift change) belongs to both periods, in proportion
// to the time on each side; so a month is the sum of its days, a day the sum
// of its shifts. The history keeps minutes, not reading times: a minute's
// readings are taken to lie at its middle.
#pragma once

#include <cstdint>
#include <vector>

#include "history_rows.h"

namespace tgf::history {

struct SpanShare {
  // The span holds at least one decimal totaliser reading.
  bool has_readings = false;
  // Its part of the rise from the last reading before the span to its first one,
  // and of the rise from its last reading to the first one after it.
  double incoming = 0, outgoing = 0;
  // No reading inside, but readings on both sides: the span lies within one
  // gap and takes its part of that gap's rise. The totaliser at the span's
  // ends then lies on the line between the two readings.
  bool straddled = false;
  double through = 0;
  double start_total = 0, end_total = 0;

  double total() const { return incoming + outgoing + through; }
};

// `rows`: one meter's minutes, oldest first, reaching past the span on both
// sides as far as the neighbours should be looked for. A fall between two
// readings (a meter reset or replaced) counts nothing, as within a span.
SpanShare span_share(const std::vector<MinuteRow>& rows, std::int64_t from, std::int64_t to);

}  // namespace tgf::history
