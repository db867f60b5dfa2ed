// The simulator's meter description of any bytes. Checked: a description is
// either refused with a message or gives a meter whose numbers are finite and
// inside their bounds, and whose reply is twelve BCD digits and a flow.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tgfsim::MeterConfig m;
  std::string error;
  if (!tgfsim::parse_meter(text, m, error)) {
    FUZZ_CHECK(!error.empty(), "refused without a message");
    return 0;
  }
  FUZZ_CHECK(m.port >= 0 && m.port <= 255, "port %d", m.port);
  FUZZ_CHECK(m.address >= 0 && m.address <= 255, "address %d", m.address);
  FUZZ_CHECK(std::isfinite(m.full_scale) && m.full_scale > 0 && m.full_scale <= tgfsim::kMaxFullScale, "fs %g",
             m.full_scale);
  FUZZ_CHECK(std::isfinite(m.total) && m.total >= 0 && m.total <= tgfsim::kMaxTotal, "total %g", m.total);
  FUZZ_CHECK(m.flow < 0 || (std::isfinite(m.flow) && m.flow <= tgfsim::kMaxFlow), "flow %g", m.flow);
  FUZZ_CHECK(m.flow_variation >= 0 && m.flow_variation < 1, "var %g", m.flow_variation);
  // The last reply= field gave the bytes: hexadecimal digits in pairs, with
  // blanks or ':' only between bytes (a sign or a blank inside one was taken).
  if (size_t at = text.rfind("reply="); at != std::string::npos && (at == 0 || text[at - 1] == ',')) {
    const std::string hex = text.substr(at + 6, text.find(',', at) - at - 6);
    size_t digits = 0;
    for (char c : hex) {
      const bool is_hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      FUZZ_CHECK(is_hex || c == ' ' || c == ':', "reply byte text \"%s\" taken", hex.c_str());
      if (is_hex) ++digits;
      else FUZZ_CHECK(digits % 2 == 0, "a separator inside a byte in \"%s\"", hex.c_str());
    }
    FUZZ_CHECK(m.fixed_reply.size() * 2 == digits, "%zu bytes from %zu digits", m.fixed_reply.size(), digits);
  }
  const double flow = m.flow >= 0 ? m.flow : m.full_scale / 2;
  const auto reply = tgfsim::encode_reply(m.total, flow, tgfsim::decimals_for(m.full_scale));
  FUZZ_CHECK(reply.size() == 8, "reply of %zu bytes", reply.size());
  for (int i = 0; i < 6; ++i) FUZZ_CHECK((reply[i] >> 4) <= 9 && (reply[i] & 0xF) <= 9, "total byte %02X", reply[i]);
  return 0;
}
