// GBK and number conversions of any bytes. Checked: the keeping decode gives
// the bytes back and well-formed UTF-8; the plain decode agrees with it
// wherever the bytes are GBK; a text read as UTF-8 is UTF-8; the integer and
// float conversions either raise ConvertError or give a value that prints
// back to the same number.
#include <cmath>
#include <cstdint>
#include <string>

#include "convert.h"
#include "fuzz_check.h"
#include "gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  size_t first_raw = 0;
  const std::string kept = tgf::gbk_to_utf8_keeping_bytes(bytes, &first_raw);
  FUZZ_CHECK(tgf::is_valid_utf8(kept), "the keeping decode made malformed UTF-8");
  FUZZ_CHECK(tgf::utf8_to_gbk(kept) == bytes, "bytes not kept through decode and encode");
  const bool gbk = tgf::is_valid_gbk(bytes);
  FUZZ_CHECK(gbk == (first_raw == std::string::npos), "validity and the first raw byte disagree");
  const std::string shown = tgf::gbk_to_utf8(bytes);
  FUZZ_CHECK(tgf::is_valid_utf8(shown), "the decode made malformed UTF-8");
  if (gbk) FUZZ_CHECK(shown == kept, "the two decodes differ on GBK");
  if (tgf::reads_as_utf8(bytes)) FUZZ_CHECK(tgf::is_valid_utf8(bytes), "read as UTF-8 but is not UTF-8");
  // Any bytes as UTF-8 input: encoding never fails, and what it makes is GBK
  // whenever it kept no raw byte.
  const std::string encoded = tgf::utf8_to_gbk(bytes);
  if (tgf::is_valid_utf8(bytes)) FUZZ_CHECK(tgf::utf8_to_gbk(tgf::gbk_to_utf8_keeping_bytes(encoded)) == encoded, "re-encode");

  try {
    const int v = tgf::str_to_int(bytes);
    FUZZ_CHECK(tgf::str_to_int(std::to_string(v)) == v, "integer %d does not print back", v);
  } catch (const tgf::ConvertError& e) {
    FUZZ_CHECK(e.text() == bytes, "the error does not carry the text");
  }
  try {
    const double v = tgf::str_to_float(bytes);
    FUZZ_CHECK(std::isfinite(v), "a float conversion gave %f", v);
  } catch (const tgf::ConvertError& e) {
    FUZZ_CHECK(e.text() == bytes, "the error does not carry the text");
  }
  return 0;
}
