#include "reply_check.h"

#include <cmath>

#include "cls_dev.h"

namespace tgf {

const char* verdict_text(ReplyVerdict v) {
  switch (v) {
    case ReplyVerdict::reading: return "";
    case ReplyVerdict::not_decimal: return "累计值含非十进制数字";
    case ReplyVerdict::over_range: return "流量超出量程";
    case ReplyVerdict::implausible: return "累计值跳变";
  }
  return "";
}

int64_t bcd_total(const uint8_t* bytes) {
  int64_t total = 0;
  for (int i = 0; i < 6; ++i) {
    const int hi = bytes[i] >> 4, lo = bytes[i] & 0x0F;
    if (hi > 9 || lo > 9) return -1;
    total = total * 100 + hi * 10 + lo;
  }
  return total;
}

bool ReplyCheck::follows(int64_t from_total, int64_t from_ms, int64_t total, int64_t ms, const CDev& dev) const {
  if (total < from_total) return false;
  if (!dev.full_scale_given) return true;
  // The most the total can rise: the full scale with its margin, per hour,
  // in counts of the total's last digit (decimals + 2 places), plus one count
  // either side for rounding in the meter.
  const double hours = static_cast<double>(std::max<int64_t>(ms - from_ms, 0) + kStepMs) / 3.6e6;
  const double counts = std::pow(10.0, dev.decimals + 2);
  const double most = std::fabs(static_cast<double>(dev.full_scale)) * kOverRange * hours * counts + 2;
  return static_cast<double>(total - from_total) <= most;
}

ReplyVerdict ReplyCheck::check(const CDev& dev, int64_t now_ms) {
  const int64_t total = bcd_total(dev.reply_buffer);
  if (total < 0) return ReplyVerdict::not_decimal;
  if (dev.full_scale_given) {
    const double flow = static_cast<double>(dev.flow_raw & 0xFFFF) / std::pow(10.0, dev.decimals);
    if (flow > std::fabs(static_cast<double>(dev.full_scale)) * kOverRange) return ReplyVerdict::over_range;
  }
  // The first reply sets the level at once, unless the block before it was
  // not a reading: after a split or a garbled block the framing is suspect,
  // and a glued block would set a level every true reply then disagrees with.
  const bool suspect = dev.recent_blocks > 0 && (dev.recent_rejects & 1u) != 0;
  if ((!level_ && !suspect && !candidate_) || (level_ && follows(total_, ms_, total, now_ms, dev))) {
    level_ = true;
    total_ = total;
    ms_ = now_ms;
    candidate_ = false;
    return ReplyVerdict::reading;
  }
  // Off the level: a chain of replies that agree with each other sets a new
  // one; a reply that breaks the chain starts another.
  if (candidate_ && follows(candidate_total_, candidate_ms_, total, now_ms, dev)) {
    ++agreeing_;
  } else {
    candidate_ = true;
    agreeing_ = 1;
  }
  candidate_total_ = total;
  candidate_ms_ = now_ms;
  if (agreeing_ < (level_ ? kAgree : 2)) return ReplyVerdict::implausible;
  level_ = true;
  total_ = total;
  ms_ = now_ms;
  candidate_ = false;
  return ReplyVerdict::reading;
}

}  // namespace tgf
