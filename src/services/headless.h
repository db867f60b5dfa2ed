// The acquisition as a service: no window, the traffic log on standard output.
#pragma once

namespace tgf {

// Makes the application object, runs the start-up scan with the settings and
// definitions files of the configured folder, polls at once and runs until
// SIGTERM or SIGINT; then closes every opened port. Returns the exit status
// (1 when no port could be opened).
int run_headless(int argc, char** argv);

}  // namespace tgf
