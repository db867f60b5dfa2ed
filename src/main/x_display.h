// Whether the X display the window would use answers, asked before Qt is:
// Qt's xcb plugin ends the process with an abort when it cannot connect.
#pragma once

#include <string>

// Empty when DISPLAY names an X server that accepts us; else the text to
// print, ending in a newline. `named` says the user chose X (-platform xcb or
// QT_QPA_PLATFORM=xcb), so an unset DISPLAY is a fault too.
std::string x_server_problem(bool named);
