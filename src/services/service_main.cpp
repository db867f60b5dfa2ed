// The program built without its window (-DTGF_GUI=OFF): the service alone. It
// reads the same command line as the window's build and refuses what needs the
// window, so that a unit file works with either build.
#include <cstdio>

#include "command_line.h"
#include "headless.h"

int main(int argc, char** argv) {
  const CommandLine cl = parse_command_line(argc, argv);
  if (const int status = take_command_line(cl, "（本程序构建时未包含窗口，只能以 --headless 运行。）\n"); status >= 0)
    return status;
  if (!cl.headless) {
    std::fprintf(stderr, "tgfmon: 本程序构建时未包含窗口（报表也需要窗口的构建），请以 --headless 运行。\n");
    return exit_usage;
  }
  return tgf::run_headless(argc, argv, cl.traffic);
}
