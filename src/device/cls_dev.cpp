#include "cls_dev.h"

#include <cstdio>

#include "convert.h"
#include "time_of_day.h"

CDev::CDev() {
  // Through the virtual table, as every later change of the full scale.
  this->set_full_scale(1.0f);
}

void CDev::set_full_scale(float value) {
  full_scale = value;
  if (value < 10.0f)
    decimals = 4;
  else if (value < 100.0f)
    decimals = 3;
  else if (value < 1000.0f)
    decimals = 2;
  else if (value < 10000.0f)
    decimals = 1;
  else
    decimals = 0;
}

void CDev::apply_field(int index, const std::string& field) {
  switch (index) {
    case 0:
      request_text = field;
      try {
        address = static_cast<uint8_t>(tgf::str_to_int(field) & 0xFF);
      } catch (const tgf::ConvertError&) {
        address = 0;  // not a number: the field is sent as a text request
      }
      break;
    case 1:
      set_full_scale(static_cast<float>(tgf::str_to_float(field)));
      full_scale_given = true;
      break;
    case 2:
      unit = field;
      break;
    case 3:
      name = field;
      break;
    case 4:
      reply_length = tgf::str_to_int(field);
      break;
    default:
      break;  // sixth and later fields are ignored
  }
}

void CDev::parse_definition(const std::string& line) {
  // A comma ends a field only when the field already has a character, so a
  // comma right after another (or first in the line) starts the next field.
  const size_t len = line.size();
  size_t start = 1;  // positions count from 1
  int counter = 0;
  for (size_t j = 1; j <= len; ++j) {
    std::string field;
    if (line[j - 1] == ',' && start != j) {
      field = line.substr(start - 1, j - start);
      start = j + 1;
    } else if (j == len) {
      field = line.substr(start - 1, j - start + 1);
    } else {
      continue;
    }
    try {
      apply_field(counter, field);
    } catch (const tgf::ConvertError& e) {
      throw DefinitionError(counter, e);
    }
    ++counter;
  }
}

int CDev::accept_reply(int length) {
  received_length = length;
  received_bytes += length;
  miss_count = 0;  // any block, good or bad, counts as an answer
  reply_time = tgf::time_of_day_text();
  if (length != reply_length) {
    ++bad_replies;
    return -1;
  }
  return decode_reply();
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

std::string CDev::hex_dump() const {
  int n = received_length;
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof reply_buffer)) n = sizeof reply_buffer;
  // Every reply is dumped: by table, not by a formatted print per byte.
  std::string out(static_cast<size_t>(n) * 3, ' ');
  for (int i = 0; i < n; ++i) {
    out[static_cast<size_t>(i) * 3] = kHex[reply_buffer[i] >> 4];
    out[static_cast<size_t>(i) * 3 + 1] = kHex[reply_buffer[i] & 0xF];
  }
  return out;
}

std::string CDev::format_flow() const {
  if (decimals == 0) return std::to_string(flow_raw);
  uint32_t divisor = 1;
  for (int i = 0; i < decimals; ++i) divisor *= 10;
  const std::string padded = std::to_string(flow_raw + 100000u);
  return std::to_string(flow_raw / divisor) + "." + padded.substr(padded.size() - decimals);
}

CTgfDev::CTgfDev() = default;

int CTgfDev::decode_reply() {
  flow_raw = (flow_raw & 0xFFFF0000u) | reply_buffer[6] | (uint32_t{reply_buffer[7]} << 8);

  char h[12];
  for (int i = 0; i < 6; ++i) {
    h[2 * i] = kHex[reply_buffer[i] >> 4];
    h[2 * i + 1] = kHex[reply_buffer[i] & 0xF];
  }
  const std::string hex(h, 12);
  const int d = decimals + 2;
  const std::string t = hex.substr(0, 12 - d) + "." + hex.substr(12 - d);

  // At least one digit stays before the point; digits after it stay.
  size_t skip = 0;
  while (skip < t.size() && t[skip] == '0' && static_cast<int>(skip + 1) < 12 - d) ++skip;
  total_text = t.substr(skip);
  return 0;
}
