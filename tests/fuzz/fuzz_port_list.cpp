// The port list of any bytes. Checked: the check refuses whatever the marking
// cannot read (the marking also reads a range ending above 255, which the
// check refuses); the first bad token is a piece of the list and either holds no separator
// or is the separators around a place left empty; entry 256 is never written;
// a list without a bad token marks what the start-up's former reading marked
// whenever that reading took every piece of it (pieces cut at ',', each a
// number or low-high through the standard integer conversion).
#include <array>
#include <cstdint>
#include <string>

#include "convert.h"
#include "fuzz_check.h"
#include "port_list.h"

namespace {

// The former reading, kept here as the reference; false when a piece did not
// parse (that reading then skipped it).
bool former_marking(const std::string& list, std::array<uint8_t, 257>& flags) {
  bool all_pieces = true;
  auto apply = [&](const std::string& piece) {
    const size_t dash = piece.find('-');
    const std::string low_text = dash == std::string::npos ? piece : piece.substr(0, dash);
    const std::string high_text = dash == std::string::npos ? piece : piece.substr(dash + 1);
    auto blank = [](const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; };
    if (blank(low_text) || blank(high_text)) return void(all_pieces = false);
    int low = 0, high = 0;
    try {
      low = tgf::str_to_int(low_text);
      high = tgf::str_to_int(high_text);
    } catch (const tgf::ConvertError&) {
      return void(all_pieces = false);
    }
    if (high > 256) high = 256;
    if (low < 0) low = 0;
    for (int i = low; i <= high; ++i) flags[static_cast<size_t>(i)] = 1;
  };
  size_t start = 1;
  for (size_t i = 1; i <= list.size(); ++i) {
    if (list[i - 1] == ',' && i != start) {
      apply(list.substr(start - 1, i - start));
      start = i + 1;
    } else if (i == list.size() && start <= i) {
      apply(list.substr(start - 1));
    }
  }
  return all_pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string list(reinterpret_cast<const char*>(data), size);
  std::array<uint8_t, 257> flags{};
  flags[256] = 7;
  std::vector<std::string> lowered;
  const auto bad = tgf::mark_port_list(list, flags, 1, &lowered);
  const auto refused = tgf::port_list_error(list);
  // Start-up reads a range ending above 255 that the check refuses; anything it cannot read the check refuses too.
  FUZZ_CHECK(bad ? refused.has_value() : (!refused || refused->find('-') != std::string::npos),
             "the check and the marking disagree");
  if (!refused) FUZZ_CHECK(!bad && lowered.empty(), "a good list read otherwise");
  FUZZ_CHECK(flags[256] == 7, "entry 256 written");
  if (bad) {
    FUZZ_CHECK(!bad->empty() && list.find(*bad) != std::string::npos, "bad token \"%s\" not in the list",
               bad->c_str());
    // A token is cut at separators; a place left empty between two commas is
    // named by the separators alone.
    std::string rest = *bad;
    for (const char* sep : {"\xA3\xAC", "\xA1\xA1"})
      for (size_t at; (at = rest.find(sep)) != std::string::npos;) rest.erase(at, 2);
    const bool only_separators = rest.find_first_not_of(", \t") == std::string::npos;
    FUZZ_CHECK(only_separators || (bad->find(',') == std::string::npos && bad->find(' ') == std::string::npos),
               "bad token \"%s\" holds a separator", bad->c_str());
    return 0;
  }
  std::array<uint8_t, 257> former{};
  if (!former_marking(list, former)) return 0;
  former[256] = 7;
  FUZZ_CHECK(flags == former, "\"%s\" marks other ports than before", list.c_str());
  return 0;
}
