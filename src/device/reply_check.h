// Whether a decoded reply is a reading the meter can have sent. A reply of the
// right length may still be two replies glued at a pause, or bytes the line
// garbled: such a block must not reach the panel, the history or the broker.
#pragma once

#include <cstdint>

class CDev;

namespace tgf {

enum class ReplyVerdict {
  reading,         // plausible: show, store and publish it
  not_decimal,     // a total digit above 9
  over_range,      // flow above the full scale's margin
  implausible,     // the total moved faster than the full scale allows, or fell
};

// Chinese words for the log; empty for `reading`.
const char* verdict_text(ReplyVerdict v);

// One port's memory of its last true reading. The first plausible reply sets
// the level (two that agree when the block before was not a reading); a total that falls (a reset or a swapped meter) or jumps is taken
// as the new level once `kAgree` replies in a row agree with each other, and
// until then they are rejected.
class ReplyCheck {
 public:
  // A flow up to this share above the full scale is still a reading: target
  // meters read past their span before they saturate, never this far.
  static constexpr double kOverRange = 1.2;
  // Slack on the time between replies for a meter that updates its total in
  // steps rather than continuously.
  static constexpr int64_t kStepMs = 2000;
  static constexpr int kAgree = 3;

  // Judges the reply the record just decoded (reply_buffer, flow_raw) at
  // `now_ms` on a steady clock, before the block is noted in the record. The range and rate checks apply only when the
  // definition line gave a full scale.
  ReplyVerdict check(const CDev& dev, int64_t now_ms);
  // Forgets the level (the next reply is a first one again).
  void reset() { *this = ReplyCheck(); }

 private:
  bool follows(int64_t from_total, int64_t from_ms, int64_t total, int64_t ms, const CDev& dev) const;

  bool level_ = false;
  int64_t total_ = 0;  // the twelve digits as one integer
  int64_t ms_ = 0;
  bool candidate_ = false;
  int64_t candidate_total_ = 0;
  int64_t candidate_ms_ = 0;
  int agreeing_ = 0;  // replies in the candidate's chain
};

// The twelve BCD digits of bytes 0..5 as an integer; -1 when a nibble is above 9.
int64_t bcd_total(const uint8_t* bytes);

}  // namespace tgf
