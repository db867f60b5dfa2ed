#include "register_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

namespace tgf::modbus {

void put_float32(float v, uint16_t* out) {
  const auto bits = std::bit_cast<uint32_t>(v);
  out[0] = static_cast<uint16_t>(bits >> 16);
  out[1] = static_cast<uint16_t>(bits);
}

void put_float64(double v, uint16_t* out) {
  const auto bits = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint16_t>(bits >> (48 - 16 * i));
}

namespace {

StateCode word_code(std::string_view word) {
  if (word == "ok") return StateCode::answers;
  if (word == "脱机") return StateCode::offline;
  // 网络差 and 答复错误: the meter answers, but not every time.
  return StateCode::poor;
}

}  // namespace

void apply_reading(PortSlot& slot, const Reading& r) {
  slot.polled = true;
  slot.has_reading = true;
  // A reading is an accepted reply: the meter answers whatever the last state word said.
  slot.link = PortState::online;
  slot.flow = static_cast<float>(r.flow);
  slot.total = r.total;
  slot.reading_state = word_code(r.state);
  slot.loss = loss_word(r.loss);
  slot.last_reply = r.time;
}

void apply_figures(PortSlot& slot, const PortFigures& f) {
  slot.polled = true;
  slot.reading_state = word_code(f.state ? f.state : "");
  slot.loss = loss_word(f.loss);
}

uint16_t loss_word(double percent) {
  const double hundredths = std::round(percent * 100.0);
  return static_cast<uint16_t>(std::isfinite(hundredths) ? std::clamp(hundredths, 0.0, 65535.0) : 0.0);
}

void apply_state(PortSlot& slot, PortState state) {
  slot.polled = true;
  slot.link = state;
}

StateCode state_code(const PortSlot& slot) {
  if (!slot.polled) return StateCode::not_polled;
  if (slot.definition_bad) return StateCode::definition_bad;
  switch (slot.link) {
    case PortState::gone: return StateCode::gone;
    case PortState::offline: return StateCode::offline;
    // Replies arrive but none was a true reading: as poor as a bad line.
    case PortState::bad: return StateCode::poor;
    case PortState::online: break;
  }
  // Online but nothing accepted yet: no value to vouch for.
  return slot.has_reading ? slot.reading_state : StateCode::offline;
}

void encode_port(const PortSlot& slot, Clock::time_point now, std::span<uint16_t, kRegistersPerPort> out) {
  std::fill(out.begin(), out.end(), uint16_t{0});
  put_float32(slot.flow, &out[0]);
  put_float64(slot.total, &out[2]);
  out[6] = static_cast<uint16_t>(state_code(slot));
  out[7] = slot.loss;
  uint32_t age = kNever;
  if (slot.has_reading) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now - slot.last_reply).count();
    age = s <= 0 ? 0u : s >= static_cast<int64_t>(kNever) ? kNever - 1 : static_cast<uint32_t>(s);
  }
  out[8] = static_cast<uint16_t>(age >> 16);
  out[9] = static_cast<uint16_t>(age);
}

}  // namespace tgf::modbus
