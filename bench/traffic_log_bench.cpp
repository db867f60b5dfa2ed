// bench_traffic_log: what the traffic log costs on disk per meter and day,
// plain and gzip-compressed as the program compresses a day that ended, and
// how many days [system] log_mb keeps at that pace.
//
//   bench_traffic_log [--meters N] [--log-mb MB] FILE...
//       FILE: a traffic log file of a short run of `tgfmon --headless
//       --log-dir` polling N meters (default 256), e.g. the rows bench_service
//       --log DIR keeps. The run's length comes from the first and last time
//       stamps in the file; the figures for a day are extrapolated from it.
//
// Columns: seconds (the file's span), plain bytes/s, plain and compressed
// bytes per meter and day (at zlib levels 1, the program's, and 6, gzip's
// default), the ratio, the compression's CPU seconds per day of all N meters
// (the keeper's thread, once a day), and the days log_mb keeps.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "gzip_file.h"

namespace fs = std::filesystem;

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds between the first and the last "[HH:MM:SS]" stamp, plus one.
double span_seconds(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  static const std::regex stamp(R"(^\[(\d\d):(\d\d):(\d\d)\])");
  long first = -1, last = -1, days = 0, prev = -1;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, stamp)) continue;
    const long t = std::stol(m[1]) * 3600 + std::stol(m[2]) * 60 + std::stol(m[3]);
    if (prev >= 0 && t + 3600 < prev) ++days;  // past midnight
    prev = t;
    if (first < 0) first = t;
    last = t + days * 86400;
  }
  return first < 0 ? 0 : static_cast<double>(last - first + 1);
}

std::string days_kept(double plain_day, double gz_day, double limit) {
  char buf[128];
  if (plain_day > limit) {
    // The day being written alone is too big: it is cut to the newest half of
    // the bound each time it reaches the bound.
    std::snprintf(buf, sizeof buf, "today's newest %.0f-%.0f min only", limit / 2 / plain_day * 1440,
                  limit / plain_day * 1440);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f (today plain + past days compressed)", 1 + (limit - plain_day) / gz_day);
  }
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  int meters = 256;
  double log_mb = 2048;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--meters" && i + 1 < argc) {
      meters = std::atoi(argv[++i]);
    } else if (a == "--log-mb" && i + 1 < argc) {
      log_mb = std::atof(argv[++i]);
    } else if (!a.empty() && a[0] != '-') {
      files.emplace_back(a);
    } else {
      std::fprintf(stderr, "usage: bench_traffic_log [--meters N] [--log-mb MB] FILE...\n");
      return 2;
    }
  }
  if (files.empty() || meters < 1) {
    std::fprintf(stderr, "usage: bench_traffic_log [--meters N] [--log-mb MB] FILE...\n");
    return 2;
  }
  std::printf("| file | seconds | plain B/s | plain MB/meter-day | level | gz MB/meter-day | ratio | "
              "gzip CPU s/day (%d meters) | days log_mb=%.0f keeps |\n|---|---|---|---|---|---|---|---|---|\n",
              meters, log_mb);
  for (const fs::path& f : files) {
    const double span = span_seconds(f);
    const double bytes = static_cast<double>(fs::file_size(f));
    if (span <= 0 || bytes <= 0) {
      std::fprintf(stderr, "bench_traffic_log: %s holds no time-stamped lines\n", f.c_str());
      return 1;
    }
    const double per_s = bytes / span;
    const double plain_day = per_s * 86400;  // all meters
    for (int level : {1, 6}) {
      tgf::GzipJob job;
      job.from = f.string();
      job.to = (fs::temp_directory_path() / ("bench-traffic-log-" + std::to_string(getpid()) + ".gz")).string();
      job.level = level;
      const double c0 = cpu_seconds();
      const tgf::GzipResult r = tgf::gzip_file(job);
      const double cpu = cpu_seconds() - c0;
      fs::remove(job.to);
      if (!r.error.empty()) {
        std::fprintf(stderr, "bench_traffic_log: %s\n", r.error.c_str());
        return 1;
      }
      const double ratio = bytes / static_cast<double>(r.written);
      const double gz_day = plain_day / ratio;
      std::printf("| %s | %.0f | %.0f | %.2f | %d | %.3f | %.1f | %.0f | %s |\n", f.filename().c_str(), span, per_s,
                  plain_day / meters / 1e6, level, gz_day / meters / 1e6, ratio, cpu * 86400 / span,
                  days_kept(plain_day, gz_day, log_mb * (1 << 20)).c_str());
    }
  }
  return 0;
}
