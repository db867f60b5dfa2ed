// The input registers the Modbus TCP server offers: 16 per port, port N at
// register N*16 (0-based, so COM1 starts at 16 and COM256 at 4096).
//
//   +0..+1  flow, float32, high word first
//   +2..+5  total, float64, high word first (NaN when the total has digits A-F)
//   +6      state: 0 answers, 1 网络差, 2 脱机, 3 device gone, 4 definition bad,
//           5 not polled
//   +7      loss rate in 0.01 %
//   +8..+9  seconds since the last accepted reply, uint32; 0xFFFFFFFF never
//
// Pure functions and a plain value per port: no locking, no sockets.
#pragma once

#include <cstdint>
#include <span>

#include "reading.h"

namespace tgf::modbus {

inline constexpr int kRegistersPerPort = 16;
inline constexpr int kMaxPort = 256;
inline constexpr int kRegisterCount = (kMaxPort + 1) * kRegistersPerPort;
inline constexpr uint32_t kNever = 0xFFFFFFFFu;

enum class StateCode : uint16_t { answers = 0, poor = 1, offline = 2, gone = 3, definition_bad = 4, not_polled = 5 };

// What the server knows of one port.
struct PortSlot {
  bool polled = false;
  bool definition_bad = false;
  bool has_reading = false;
  PortState link = PortState::offline;  // the latest state change
  float flow = 0;
  double total = 0;
  StateCode reading_state = StateCode::answers;  // the row's state word, as of the latest pass
  uint16_t loss = 0;                            // 0.01 %, as of the latest pass
  Clock::time_point last_reply{};
};

// Folds a reading, a state change or the line's figures of a pass into the slot.
void apply_reading(PortSlot& slot, const Reading& r);
void apply_state(PortSlot& slot, PortState state);
void apply_figures(PortSlot& slot, const PortFigures& f);

// The loss register's value: percent in 0.01 %, rounded, clamped to a word.
uint16_t loss_word(double percent);

StateCode state_code(const PortSlot& slot);

// The port's 16 registers as of `now`.
void encode_port(const PortSlot& slot, Clock::time_point now, std::span<uint16_t, kRegistersPerPort> out);

// Big-endian word order of IEEE values, as most SCADA packages read them by default.
void put_float32(float v, uint16_t* out);
void put_float64(double v, uint16_t* out);

}  // namespace tgf::modbus
