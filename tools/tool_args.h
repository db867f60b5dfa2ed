// The first look every tool takes at its arguments: --help (or -h) prints the
// usage on standard output and ends with 0; any other argument that begins
// with '-' and is not one of the tool's options ends with 2, so a mistyped
// option is never taken for a path (a folder named "--help" is nobody's wish);
// so does a count of other arguments outside [min_args, max_args].
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace tgf::tools {

// -1: go on. Otherwise the status the tool should end with.
inline int check_args(int argc, char** argv, const char* usage, int min_args, int max_args,
                      std::initializer_list<const char*> options = {}) {
  int plain = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool known = false;
    for (const char* o : options) known = known || std::strcmp(a, o) == 0;
    if (known) continue;
    if (a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "%s: unknown option %s (see --help)\n", argv[0], a);
      return 2;
    }
    ++plain;
  }
  if (plain < min_args || plain > max_args) {
    std::fputs(usage, stderr);
    return 2;
  }
  return -1;
}

}  // namespace tgf::tools
