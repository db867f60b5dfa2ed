// The port list: which ports a list marks, and which token a refusal names.
// The grammar lives in this table; the window's tests keep one good and one
// bad list each, to show the same parser is behind them.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "port_list.h"

namespace {

std::set<int> ports(int low, int high) {
  std::set<int> s;
  for (int n = low; n <= high; ++n) s.insert(n);
  return s;
}

// The entries a list sets to 1 on a cleared table, the first bad token
// (nullopt for a good list) and that port_list_error agrees.
struct Case {
  std::string list;
  std::set<int> marked;
  std::optional<std::string> bad;
};

TEST(PortList, MarksTheNamedPortsAndNamesTheFirstBadToken) {
  const Case cases[] = {
      {"3,5-7", {3, 5, 6, 7}, std::nullopt},
      {"0", {0}, std::nullopt},
      {"255", {255}, std::nullopt},
      {"0-255", ports(0, 255), std::nullopt},
      {"4,", {4}, std::nullopt},
      {",4", {4}, ","},                                 // a place left empty before the first comma
      {"1,,2", {1, 2}, ",,"},                           // and between two commas
      {"1, \xA3\xAC" "2", {1, 2}, ", \xA3\xAC"},          // 1, ，2
      {"41\xA3\xAC" "42", {41, 42}, std::nullopt},      // 41，42
      {"41\xA3\xAC" "42 60-61", {41, 42, 60, 61}, std::nullopt},  // 41，42 60-61: every separator at once
      {" 3 , 5-7 ", {3, 5, 6, 7}, std::nullopt},
      {"3\t4\xA1\xA1" "5", {3, 4, 5}, std::nullopt},    // tab and the full-width space
      {"007,5-5", {5, 7}, std::nullopt},
      {"", {}, std::nullopt},
      {" ,\xA3\xAC ", {}, " ,"},
      {"300", {}, "300"},
      {"256", {}, "256"},
      {"5-3", {}, "5-3"},
      {"3,5-", {3}, "5-"},
      {"abc", {}, "abc"},
      {"-1", {}, "-1"},
      {"5-", {}, "5-"},
      {"-5", {}, "-5"},
      {"-", {}, "-"},
      {"+3", {}, "+3"},
      {"3-5-7", {}, "3-5-7"},
      {"99999999999999999999", {}, "99999999999999999999"},
      {"5 - 7", {5, 7}, "-"},                           // blanks separate, so the dash stands alone
      {"3,x,4,y", {3, 4}, "x"},                         // good tokens around a bad one still mark
      {"3\xA3\xAC\xD6\xD0,4", {3, 4}, "\xD6\xD0"},      // a Chinese character is named whole
      // A GBK character whose trail byte is ',' or ' ' does not exist, but one
      // whose bytes hold the full-width comma's must not be cut there.
      {"\xD6\xA3\xAC" "1", {}, "\xD6\xA3\xAC" "1"},
      {"3,\xA3", {3}, "\xA3"},                          // a lone lead byte at the end
      {"\n0\x8A,5", {5}, "\n0\x8A"},                      // a lead byte before ',' is no character with it
      {"\x81 7", {7}, "\x81"},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 257> flags{};
    EXPECT_EQ(tgf::mark_port_list(c.list, flags, 1), c.bad) << c.list;
    EXPECT_EQ(tgf::port_list_error(c.list), c.bad) << c.list;
    std::set<int> marked;
    for (int n = 0; n < 257; ++n)
      if (flags[static_cast<size_t>(n)]) marked.insert(n);
    EXPECT_EQ(marked, c.marked) << c.list;
  }
}

// A stored range ending above 255 (the check refuses it; an older version or
// a hand saved it) is read to the last port, so 忽略以下串口 keeps the user's
// ports closed; one above 256 is named so start-up can say how it read it.
TEST(PortList, StartUpReadsARangeEndingAbove255ToTheLastPort) {
  const struct {
    std::string list;
    std::set<int> marked;
    std::vector<std::string> lowered;
    std::optional<std::string> bad;
  } cases[] = {
      {"8-300", ports(8, 255), {"8-300"}, std::nullopt},
      {"8-256", ports(8, 255), {}, std::nullopt},
      {"250-300", ports(250, 255), {"250-300"}, std::nullopt},
      {"1-99999999999999999999", ports(1, 255), {"1-99999999999999999999"}, std::nullopt},
      {"3, 250-999,x", [] { auto s = ports(250, 255); s.insert(3); return s; }(), {"250-999"}, "x"},
      {"300-400", {}, {}, "300-400"},
      {"8-2x0", {}, {}, "8-2x0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    std::array<uint8_t, 257> flags{};
    std::vector<std::string> lowered;
    EXPECT_EQ(tgf::mark_port_list(c.list, flags, 1, &lowered), c.bad);
    EXPECT_EQ(lowered, c.lowered);
    std::set<int> marked;
    for (int n = 0; n < 257; ++n)
      if (flags[static_cast<size_t>(n)]) marked.insert(n);
    EXPECT_EQ(marked, c.marked);
    // The settings page still refuses it, so the user corrects it there.
    EXPECT_NE(tgf::port_list_error(c.list), std::nullopt);
  }
  EXPECT_EQ(tgf::lowered_range_text("8-300"), "8-256");
}

// "Open only the listed ports": start-up sets every entry to 1 and clears the
// listed ones; entry 256 is never a port and keeps its value.
TEST(PortList, ClearsListedPortsOfAFullTable) {
  std::array<uint8_t, 257> flags;
  flags.fill(1);
  EXPECT_EQ(tgf::mark_port_list("250-255, 0", flags, 0), std::nullopt);
  for (int n = 0; n < 257; ++n) EXPECT_EQ(flags[static_cast<size_t>(n)], (n == 0 || (n >= 250 && n <= 255)) ? 0 : 1) << n;
}

}  // namespace
