// The acquisition as a service: no window, its events on standard output.
#pragma once

namespace tgf {

// Makes the application object, runs the start-up scan with the settings and
// definitions files of the configured folder, polls at once and runs until
// SIGTERM or SIGINT; then closes every opened port. Returns the exit status
// (1 when no port could be opened). Standard output carries the events (start,
// ports refused, meters silent and back, troubles), and with `traffic` every
// request and reply too; the traffic log files take both when a folder is set.
int run_headless(int argc, char** argv, bool traffic = false);

}  // namespace tgf
