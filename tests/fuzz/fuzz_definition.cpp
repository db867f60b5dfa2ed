// A definition line "request,full scale,unit,name,reply length" of any bytes.
// Checked: the fields are cut as the line's rule says (a comma ends a field only
// when the field has a character), each applied field holds its text, a field
// that does not convert stops the parse with the fields before it applied and
// the ones after it untouched, and address and decimals stay in range.
#include <cstdint>
#include <string>
#include <vector>

#include "cls_dev.h"
#include "convert.h"
#include "fuzz_check.h"

namespace {

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : line) {
    if (c == ',' && !field.empty()) {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

bool converts(size_t index, const std::string& field) {
  try {
    if (index == 1) tgf::str_to_float(field);
    if (index == 4) tgf::str_to_int(field);
    return true;
  } catch (const tgf::ConvertError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  CTgfDev dev;
  const CTgfDev fresh;
  bool raised = false;
  try {
    dev.parse_definition(line);
  } catch (const tgf::ConvertError& e) {
    raised = true;
    FUZZ_CHECK(e.what()[0] != '\0', "a conversion error without a message");
  }

  const std::vector<std::string> fields = fields_of(line);
  size_t applied = fields.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!converts(i, fields[i])) {
      applied = i;  // the field that fails is where the parse stops
      break;
    }
  }
  FUZZ_CHECK(raised == (applied < fields.size()), "raised %d, model stops at field %zu of %zu", raised, applied,
             fields.size());
  auto field_or = [&](size_t i, const std::string& def) { return i < applied ? fields[i] : def; };
  FUZZ_CHECK(dev.request_text == field_or(0, fresh.request_text), "request text");
  FUZZ_CHECK(dev.unit == field_or(2, fresh.unit), "unit");
  FUZZ_CHECK(dev.name == field_or(3, fresh.name), "name");
  if (applied > 4) FUZZ_CHECK(dev.reply_length == tgf::str_to_int(fields[4]), "reply length");
  if (applied <= 4) FUZZ_CHECK(dev.reply_length == fresh.reply_length, "reply length changed by a later field");
  if (applied <= 1) FUZZ_CHECK(dev.full_scale == fresh.full_scale, "full scale changed after a failed field");
  if (applied > 0) {
    int address = 0;
    try {
      address = tgf::str_to_int(fields[0]) & 0xFF;
    } catch (const tgf::ConvertError&) {
    }
    FUZZ_CHECK(dev.address == address, "address %d, expected %d", dev.address, address);
  }
  FUZZ_CHECK(dev.decimals >= 0 && dev.decimals <= 4, "decimals %d", dev.decimals);
  return 0;
}
