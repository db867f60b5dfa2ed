#include "loss.h"

#include <cstdint>

#include "cls_dev.h"

namespace tgf {

float loss_percent(const CDev& dev) {
  if (dev.sent_bytes <= 0 || dev.reply_length <= 0) return 0.0f;
  // 64-bit product: at 8 bytes a reply a 32-bit one wraps after ~268 million
  // bytes sent; the double fallback only guards against absurd counters.
  int64_t expected = 0;
  double expected_d = 0;
  if (__builtin_mul_overflow(dev.sent_bytes, static_cast<int64_t>(dev.reply_length), &expected))
    expected_d = static_cast<double>(dev.sent_bytes) * dev.reply_length;
  else
    expected_d = static_cast<double>(expected);
  // Kept as a 32-bit float: the thresholds and the text use this value, so 30 %
  // computed as 30.000000000000004 stays 30 and "ok".
  return static_cast<float>((1.0 - static_cast<double>(dev.received_bytes) / expected_d) * 100.0);
}

const char* state_word(float loss) {
  if (static_cast<double>(loss) > 99.9) return "脱机";
  if (loss > 30) return "网络差";
  return "ok";
}

float rejected_percent(const CDev& dev) {
  if (dev.recent_blocks <= 0) return 0.0f;
  const uint32_t mask = dev.recent_blocks >= 32 ? 0xFFFFFFFFu : ((1u << dev.recent_blocks) - 1u);
  return 100.0f * static_cast<float>(__builtin_popcount(dev.recent_rejects & mask)) /
         static_cast<float>(dev.recent_blocks);
}

const char* state_word(const CDev& dev) {
  const float loss = loss_percent(dev);
  if (static_cast<double>(loss) > 99.9) return "脱机";
  const float rejected = rejected_percent(dev);
  if (rejected >= 100.0f) return "答复错误";
  // Missing replies, and of those that came, the rejected share.
  const float missing = loss > 0 ? loss : 0.0f;
  const float lost = missing + (100.0f - missing) * rejected / 100.0f;
  return lost > 30 ? "网络差" : "ok";
}

}  // namespace tgf
