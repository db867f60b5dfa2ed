// reply.cpp - the meter's reply bytes.
#include <cmath>

#include "sim.h"

namespace tgfsim {

int decimals_for(double full_scale) {
  if (full_scale < 10) return 4;
  if (full_scale < 100) return 3;
  if (full_scale < 1000) return 2;
  if (full_scale < 10000) return 1;
  return 0;
}

std::vector<uint8_t> encode_reply(double total, double flow, int decimals) {
  // Twelve BCD digits with decimals+2 of them after the point; a total too
  // large for them rolls over as a meter's counter does.
  double scaled = std::floor(std::max(0.0, total) * std::pow(10.0, decimals + 2) + 0.5);
  scaled = std::fmod(scaled, 1e12);
  if (!std::isfinite(scaled)) scaled = 0;  // a cast of NaN or infinity is undefined
  auto digits = static_cast<uint64_t>(scaled);
  std::vector<uint8_t> out(8);
  for (int i = 5; i >= 0; --i) {
    const auto lo = static_cast<uint8_t>(digits % 10);
    digits /= 10;
    const auto hi = static_cast<uint8_t>(digits % 10);
    digits /= 10;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(hi << 4 | lo);
  }
  double raw = std::floor(std::max(0.0, flow) * std::pow(10.0, decimals) + 0.5);
  raw = std::min(raw, 65535.0);
  const auto f = static_cast<uint16_t>(raw);
  out[6] = static_cast<uint8_t>(f & 0xFF);
  out[7] = static_cast<uint8_t>(f >> 8);
  return out;
}

}  // namespace tgfsim
