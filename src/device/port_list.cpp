#include "port_list.h"

#include <algorithm>
#include <functional>

namespace tgf {
namespace {

bool is_lead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// A byte that can follow a lead byte in one character; ',' and blanks cannot,
// so a lead byte before them is a stray byte and the separator still counts.
bool is_trail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

size_t unit_size(std::string_view s, size_t at) {
  return at + 1 < s.size() && is_lead(static_cast<unsigned char>(s[at])) &&
                 is_trail(static_cast<unsigned char>(s[at + 1]))
             ? 2
             : 1;
}

// Length of the separator at `at`, or 0. A GBK character is stepped over as a
// whole by the caller, so its trail byte is never taken for a separator.
size_t separator_at(std::string_view s, size_t at) {
  const char c = s[at];
  if (c == ',' || c == ' ' || c == '\t') return 1;
  if (at + 1 < s.size()) {
    const std::string_view pair = s.substr(at, 2);
    if (pair == "\xA3\xAC" || pair == "\xA1\xA1") return 2;  // full-width comma, full-width space
  }
  return 0;
}

// A port number: decimal digits only, at most 255.
std::optional<int> port_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 255) return std::nullopt;  // also stops long digit runs early
  }
  return value;
}

struct Range {
  int low, high;
};

std::optional<Range> port_range(std::string_view token) {
  const size_t dash = token.find('-');
  if (dash == std::string_view::npos) {
    auto n = port_number(token);
    if (!n) return std::nullopt;
    return Range{*n, *n};
  }
  auto low = port_number(token.substr(0, dash));
  auto high = port_number(token.substr(dash + 1));  // a second '-' makes it no number
  if (!low || !high || *low > *high) return std::nullopt;
  return Range{*low, *high};
}

// A range whose low end is a port and whose high end is digits from 256 up.
std::optional<Range> high_range(std::string_view token) {
  const size_t dash = token.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto low = port_number(token.substr(0, dash));
  const std::string_view high = token.substr(dash + 1);
  if (!low || high.empty() || high.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const std::string_view digits = high.substr(std::min(high.find_first_not_of('0'), high.size()));
  if (digits.size() < 3 || (digits.size() == 3 && digits < "256")) return std::nullopt;
  return Range{*low, 255};
}

bool is_comma(std::string_view s, size_t at) { return s[at] == ',' || s.substr(at, 2) == "\xA3\xAC"; }

// Calls `good` for each good token's range; gives the first bad token. Two
// commas with nothing but blanks between them (or a comma first) leave out a
// port the person meant to type: that empty place is a bad token, named by the
// separators around it.
std::optional<std::string> scan(std::string_view list, const std::function<void(Range)>& good,
                                const std::function<bool(std::string_view)>& bad = {}) {
  std::optional<std::string> first_bad;
  size_t i = 0;
  bool comma_pending = true;  // the start counts as a comma: ",4" leaves a place empty
  size_t run_start = 0;       // where the separators since the last token began
  while (i < list.size()) {
    if (size_t sep = separator_at(list, i)) {
      if (is_comma(list, i)) {
        if (comma_pending && !first_bad) first_bad = std::string(list.substr(run_start, i + sep - run_start));
        comma_pending = true;
      }
      i += sep;
      continue;
    }
    comma_pending = false;
    const size_t start = i;
    while (i < list.size() && separator_at(list, i) == 0) i += unit_size(list, i);
    const std::string_view token = list.substr(start, i - start);
    if (auto r = port_range(token))
      good(*r);
    else if ((!bad || !bad(token)) && !first_bad)
      first_bad = std::string(token);
    run_start = i;
  }
  return first_bad;
}

}  // namespace

std::optional<std::string> port_list_error(std::string_view list) {
  return scan(list, [](Range) {});
}

std::optional<std::string> mark_port_list(std::string_view list, std::array<uint8_t, 257>& flags,
                                          uint8_t value, std::vector<std::string>* lowered) {
  const auto mark = [&](Range r) {
    for (int n = r.low; n <= r.high; ++n) flags[static_cast<size_t>(n)] = value;
  };
  return scan(list, mark, [&](std::string_view token) {
    const auto r = high_range(token);
    if (!r) return false;
    mark(*r);
    if (lowered && lowered_range_text(token) != token) lowered->emplace_back(token);
    return true;
  });
}

std::string lowered_range_text(std::string_view token) {
  return std::string(token.substr(0, token.find('-'))) + "-256";
}

}  // namespace tgf
