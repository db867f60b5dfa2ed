// bench_driver_open: the time of pcomm_open (and close) on a simulated meter,
// for a clean device and for one carrying an exclusive flag that no live
// process holds (the driver then looks through /proc for a holder before it
// clears the flag). The /proc walk grows with the processes and descriptors
// of the machine, which are printed beside the figures.
//
//   bench_driver_open [--opens N]   (default 500 of each kind)
//
// Run it as root, as the program runs on the test machine: only a privileged
// process gets past the flag to clear it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pcomm.h"
#include "sim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPort = 41;

void report(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
  std::printf("%-34s %8.1f %8.1f %8.1f\n", what, at(0.5), at(0.95), us.back());
}

std::vector<double> run(int opens, const std::function<void()>& before) {
  std::vector<double> us;
  for (int i = 0; i < opens; ++i) {
    before();
    const auto t0 = Clock::now();
    const int r = pcomm_open(kPort);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (r != 0) {
      std::fprintf(stderr, "open failed: %s\n", pcomm_last_error());
      std::exit(1);
    }
    pcomm_close(kPort);
  }
  return us;
}

void count_processes(int* processes, int* descriptors) {
  *processes = *descriptors = 0;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    ++*processes;
    if (DIR* fds = opendir(("/proc/" + std::string(e->d_name) + "/fd").c_str())) {
      while (dirent* f = readdir(fds)) *descriptors += f->d_name[0] != '.';
      closedir(fds);
    }
  }
  if (proc) closedir(proc);
}

}  // namespace

int main(int argc, char** argv) {
  int opens = 500;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--opens")) opens = std::clamp(std::atoi(argv[i + 1]), 10, 100000);
  }
  char tmpl[] = "/tmp/tgfopen-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  setenv("TGFMON_PORTS", dir.c_str(), 1);
  setenv("TGFMON_PORT_DEFAULTS", "0", 1);
  {
    tgfsim::Simulator sim(dir);
    tgfsim::MeterConfig m;
    m.port = kPort;
    sim.add(m);
    sim.start();
    char real[PATH_MAX];
    if (!realpath(sim.link_path(kPort).c_str(), real)) return 1;
    const std::string device = real;

    std::printf("%-34s %8s %8s %8s   (microseconds, %d opens each)\n", "pcomm_open", "median", "95%", "max", opens);
    report("clean device", run(opens, [] {}));
    report("flag left by a killed holder", run(opens, [&] {
             // The flag outlives this descriptor: the simulator keeps the terminal open.
             const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
             ioctl(fd, TIOCEXCL);
             close(fd);
           }));
    int processes = 0, descriptors = 0;
    count_processes(&processes, &descriptors);
    std::printf("machine: %d processes, %d open descriptors\n", processes, descriptors);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
