// CDev / CTgfDev: the record the program keeps for each serial port number: the
// request to send, the reply format and scaling from the port's definition line,
// the last reply and its decoded values, and the port's traffic statistics.
#pragma once

#include <cstdint>
#include <string>

#include "convert.h"

// A field of a definition line that did not convert: which one (0 for the
// request, 1 for the full scale ...) besides the conversion's own message.
class DefinitionError : public tgf::ConvertError {
 public:
  DefinitionError(int field_index, const tgf::ConvertError& e) : tgf::ConvertError(e), field(field_index) {}
  int field;
};

class CDev {
 public:
  CDev();
  virtual ~CDev() = default;
  CDev(const CDev&) = delete;
  CDev& operator=(const CDev&) = delete;

  // Stores the full scale and derives the number of decimals from it.
  virtual void set_full_scale(float value);
  // Decodes reply_buffer; the flowmeter record implements it.
  virtual int decode_reply() = 0;

  // Applies a definition line "request,full scale,unit,name,reply length".
  // A field 1 or 4 that does not convert raises DefinitionError (a
  // tgf::ConvertError); the fields applied before it keep their new values.
  void parse_definition(const std::string& line);

  // Records a block of `length` bytes just read into reply_buffer: -1 when its
  // length is not reply_length, else the result of decode_reply().
  int accept_reply(int length);

  std::string hex_dump() const;    // "00 12 AB " - every byte followed by a blank
  std::string format_flow() const; // flow rate with `decimals` places

  // Fields, in the record's order. Texts are GBK bytes.
  int port = 0;
  uint8_t address = 0;
  std::string request_text;
  int decimals = 4;
  std::string unit = "M3";
  std::string name;
  std::string reply_time = "0";
  int64_t sent_bytes = 0;
  int64_t received_bytes = 0;
  int bad_replies = 0;
  int reply_length = 8;
  bool excluded = false;
  bool opened = false;
  int miss_count = 9;  // above 2 means offline: a new record is offline until it answers
  std::string total_text = "00000000";
  uint8_t reply_buffer[256] = {};
  uint32_t flow_raw = 0;
  int received_length = 0;
  float full_scale = 1.0f;
  // The definition line gave the full scale: only then can a reply's flow and
  // the rise of its total be judged against it.
  bool full_scale_given = false;
  // The last blocks received, newest in bit 0: 1 where the block was not taken
  // as a reading (wrong length, or not plausible). Feeds the state word.
  uint32_t recent_rejects = 0;
  int recent_blocks = 0;  // how many of the 32 bits hold a block

  // Notes one received block's outcome for the state word.
  void note_block(bool taken) {
    recent_rejects = (recent_rejects << 1) | (taken ? 0u : 1u);
    if (recent_blocks < 32) ++recent_blocks;
  }

 private:
  void apply_field(int index, const std::string& field);
};

// The electronic target flowmeter: 12 BCD digits of total in bytes 0..5, the
// flow rate as a little-endian 16-bit number in bytes 6..7.
class CTgfDev : public CDev {
 public:
  CTgfDev();
  ~CTgfDev() override = default;
  int decode_reply() override;
};
