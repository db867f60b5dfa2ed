// Whether the X display the window would use answers, asked before Qt is:
// Qt's xcb plugin ends the process with an abort when it cannot connect.
#pragma once

#include <string>

// Empty when DISPLAY names an X server that accepts us, or when the window
// would not go to X at all (another platform chosen, Wayland); else the
// text to print, ending in a newline.
std::string x_display_problem(bool platform_given);
