// Whether the window can be shown where Qt would put it, asked before the
// application object is made: Qt ends the process with an abort (status 134
// and English advice to reinstall) when the platform it is told to use cannot
// start.
#pragma once

#include <string>

#include "command_line.h"

// Empty when a window can be shown; else the text to print (Chinese, saying
// what is missing and what to do), ending in a newline. The platform is the
// -platform option's, else QT_QPA_PLATFORM's (a list "a;b" is tried in order,
// as Qt does); without either, DISPLAY or WAYLAND_DISPLAY must be set.
std::string platform_problem(const CommandLine& cl);
