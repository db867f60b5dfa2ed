// The current time of day as the program writes it everywhere (log lines,
// reply times, offline titles, saved logs): 24-hour "14:03:27", two digits
// each, in every locale. Linux's long time format ("%X") would give
// "15时21分04秒" under zh_CN and "03:21:04 PM" under en_US.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace tgf {

std::string time_of_day_text();

// Tests fix the clock; an empty function restores the system clock.
void set_time_source(std::function<std::time_t()> source);

}  // namespace tgf
