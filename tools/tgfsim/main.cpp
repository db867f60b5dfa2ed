// tgfsim: serves simulated flowmeters until SIGINT/SIGTERM (or --seconds).
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim.h"

// The folder is relative to the working directory; seconds 0 means run until a signal.
int main(int argc, char** argv) {
  std::string dir = "ports";
  std::vector<tgfsim::MeterConfig> meters;
  long seconds = 0;
  // --help wins wherever it stands, before any other argument is judged.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(tgfsim::usage().c_str(), stdout);
      return 0;
    }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument and advances i, so the loop skips it; an option given last exits
    // with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tgfsim: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--dir") {
      dir = value();
    } else if (arg == "--meter") {
      tgfsim::MeterConfig m;
      std::string error;
      if (!tgfsim::parse_meter(value(), m, error)) {
        std::fprintf(stderr, "tgfsim: %s\n", error.c_str());
        return 2;
      }
      meters.push_back(m);
    } else if (arg == "--seconds") {
      // Not checked: text that is not a number gives 0, and 0 or a negative count both mean run
      // until a signal.
      seconds = std::strtol(value().c_str(), nullptr, 10);
    } else {
      std::fprintf(stderr, "tgfsim: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
  }
  if (meters.empty()) {
    std::fputs("tgfsim: no --meter given (see --help)\n", stderr);
    return 2;
  }
  // An existing folder is accepted, but only the last component is created, so a missing parent
  // fails here with status 1.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "tgfsim: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }

  // Signals are taken by sigwait below; the serving thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Without this, SIGINT's default action would end the process before sim.stop() removes the comN
  // links.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  try {
    tgfsim::Simulator sim(dir);
    for (const auto& m : meters) {
      sim.add(m);
      // The path is printed only after add has linked it, so a caller reading stdout can open it
      // at once; a second meter on the same port throws and exits with 1.
      std::printf("com%d: %s\n", m.port, sim.link_path(m.port).c_str());
    }
    std::fflush(stdout);
    sim.start();
    if (seconds > 0) {
      timespec ts{seconds, 0};
      // Returns on either a signal or the timeout; both cases go on to stop.
      sigtimedwait(&set, nullptr, &ts);
    } else {
      int sig = 0;
      sigwait(&set, &sig);
    }
    sim.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tgfsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
