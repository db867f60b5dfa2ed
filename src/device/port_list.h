// The port list of the start-up filter (settings key "ports"): GBK bytes such
// as "3,5-7" or "41，42 60-63".
//
//   separators  ',', the full-width comma '，' (GBK A3 AC), blanks (space,
//               tab, the full-width space A1 A1); blanks next to a comma or to
//               each other count as one, but two commas need a token between
//               them (and a comma one before it), or a port was left out
//   token       a port number 0..255 in decimal digits, or a range a-b of two
//               such numbers with a <= b
//
// The settings page checks a list with port_list_error before saving it, and
// start-up marks the ports it names with mark_port_list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tgf {

// The first token that is not a port number or a range (as it stands in the
// list, GBK bytes; for a place left empty, the separators around it), or
// nullopt when every token is good. An empty list has no bad token.
std::optional<std::string> port_list_error(std::string_view list);

// Sets flags[n] to value for every port n the list's good tokens name; a bad
// token marks nothing and the tokens after it still count. A stored range
// whose high end lies above 255 ("8-300", which the check refuses) is read
// as ending at 256, as the person meant: it marks up to the last port, 255,
// and one above 256 is named in `lowered`, not as bad. Entry 256 is never written.
// Returns the first token it could not read.
std::optional<std::string> mark_port_list(std::string_view list, std::array<uint8_t, 257>& flags,
                                          uint8_t value, std::vector<std::string>* lowered = nullptr);

// "8-256" for "8-300": how mark_port_list read a range it lowered.
std::string lowered_range_text(std::string_view token);

}  // namespace tgf
