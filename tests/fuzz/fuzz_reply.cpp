// A received block of any announced length 0..256 and any bytes, at any
// decimals and expected reply length. Checked: the dump shows exactly the
// received bytes; an accepted reply's total has one point with decimals+2
// places after it and shows the twelve BCD nibbles (A-F where a nibble is above
// 9), with only zeros dropped in front; the flow text is the raw value with
// `decimals` places. Reads past the buffer are the sanitizers' to catch.
#include <cstdint>
#include <cstring>
#include <string>

#include "cls_dev.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int length = (data[0] << 8 | data[1]) % 257;
  static const float scales[] = {1.0f, 50.0f, 500.0f, 5000.0f, 50000.0f, -1.0f};
  const float scale = scales[data[2] % 6];
  const int reply_length = data[3] % 3 == 0 ? 8 : length;  // mostly a block of the expected length
  data += 4, size -= 4;

  CTgfDev dev;
  dev.set_full_scale(scale);
  dev.reply_length = reply_length;
  std::memcpy(dev.reply_buffer, data, std::min<size_t>(size, sizeof dev.reply_buffer));
  const int result = dev.accept_reply(length);

  const std::string dump = dev.hex_dump();
  FUZZ_CHECK(dump.size() == static_cast<size_t>(length) * 3, "dump of %zu chars for %d bytes", dump.size(), length);
  for (int i = 0; i < length; ++i) {
    char want[4];
    std::snprintf(want, sizeof want, "%02X ", dev.reply_buffer[i]);
    FUZZ_CHECK(dump.compare(static_cast<size_t>(i) * 3, 3, want) == 0, "dump byte %d", i);
  }
  if (length != reply_length) {
    FUZZ_CHECK(result == -1 && dev.bad_replies == 1, "a block of the wrong length was not refused");
    return 0;
  }
  FUZZ_CHECK(result == 0, "decode gave %d", result);

  const int d = dev.decimals;
  const std::string& total = dev.total_text;
  FUZZ_CHECK(total.find('.') != std::string::npos && total.find('.') == total.rfind('.'), "total %s", total.c_str());
  const size_t point = total.find('.');
  FUZZ_CHECK(total.size() - point - 1 == static_cast<size_t>(d + 2), "total %s at decimals %d", total.c_str(), d);
  FUZZ_CHECK(point >= 1, "no digit before the point: %s", total.c_str());
  std::string nibbles;
  for (int i = 0; i < 6; ++i) {
    char h[3];
    std::snprintf(h, sizeof h, "%02X", dev.reply_buffer[i]);
    nibbles += h;
  }
  const std::string full = nibbles.substr(0, 12 - (d + 2)) + "." + nibbles.substr(12 - (d + 2));
  FUZZ_CHECK(full.size() >= total.size() && full.compare(full.size() - total.size(), total.size(), total) == 0,
             "total %s is not the end of %s", total.c_str(), full.c_str());
  for (size_t i = 0; i < full.size() - total.size(); ++i)
    FUZZ_CHECK(full[i] == '0', "a digit other than 0 dropped from %s", full.c_str());
  FUZZ_CHECK(point == 1 || total[0] != '0', "zeros left in front: %s", total.c_str());

  const uint32_t raw = dev.reply_buffer[6] | dev.reply_buffer[7] << 8;
  FUZZ_CHECK(dev.flow_raw == raw, "flow raw %u, bytes say %u", dev.flow_raw, raw);
  const std::string flow = dev.format_flow();
  uint32_t div = 1;
  for (int i = 0; i < d; ++i) div *= 10;
  std::string want = std::to_string(raw / div);
  if (d > 0) {
    std::string frac = std::to_string(raw % div);
    want += "." + std::string(static_cast<size_t>(d) - frac.size(), '0') + frac;
  }
  FUZZ_CHECK(flow == want, "flow %s, expected %s", flow.c_str(), want.c_str());
  return 0;
}
