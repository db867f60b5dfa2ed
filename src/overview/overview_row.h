// What the 总览 table shows of one port, made from its view: plain values
// and texts, no Qt, so the choices (state word, name, numbers to sort by) can
// be checked on their own.
#pragma once

#include <chrono>
#include <string>

#include "port_view.h"

namespace tgf::overview {

// The row's state: the port list's word, with the window's own words for what
// the counters cannot tell (a bad definition, a device gone, a silent meter,
// a station gone from the broker).
std::string shown_state(const PortView& v);

// The meter's name from a title "comN-(name)"; empty for a bare "comN".
std::string meter_name(const std::string& title);

// A decimal text as a number to sort by; 0 when it is not one (a total with
// blanks or a flow still "0").
double sort_number(const std::string& text);

// Whole seconds from the last reading to now; -1 when none came yet.
long long reply_age_s(const PortView& v, std::chrono::steady_clock::time_point now);

}  // namespace tgf::overview
