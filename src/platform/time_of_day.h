// The current time of day as text in the user's long time format: the C
// library's "%X" under LC_TIME ("14:03:27" in the C locale), as GBK.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace tgf {

std::string time_of_day_text();

// Tests fix the clock; an empty function restores the system clock.
void set_time_source(std::function<std::time_t()> source);

}  // namespace tgf
