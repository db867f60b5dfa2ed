// bench_traffic_log: what the traffic log costs on disk per meter and day,
// plain and gzip-compressed as the program compresses a day that ended, and
// how many days [system] log_mb keeps at that pace.
//
//   bench_traffic_log [--meters N] [--log-mb MB] [--cut-mb MB] PERIOD_MS:FILE...
//       FILE: a traffic log file of a short run of `tgfmon --headless
//       --log-dir` polling N meters (default 256) every PERIOD_MS, e.g. the
//       rows bench_service --log DIR keeps. A day is extrapolated from the
//       file's bytes per request (a request line, its reply line and the
//       events among them) at one request per meter every PERIOD_MS, as when
//       the line keeps the pace; a loaded machine that polls slower writes
//       less, proportionally.
//
// Columns: the file's span in seconds and its requests, bytes per request,
// plain and compressed bytes per meter and day (at zlib levels 1, the
// program's, and 6, gzip's default), the ratio, the compression's CPU
// seconds per GB of plain log (the keeper's thread, once a day; at most
// log_mb of a day is left to compress), and the days log_mb keeps.
//
// --cut-mb MB (default 0: not measured) then times the last resort: today's
// file of MB megabytes (the first FILE repeated) in a folder bounded at MB - 1,
// cut to its newest half while the writer waits (in the system's temporary
// folder).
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
#include "traffic_log_files.h"

namespace fs = std::filesystem;

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds between the first and the last "[HH:MM:SS]" stamp, plus one; the
// request lines ("-->") into `requests`.
double span_seconds(const fs::path& p, long* requests) {
  std::ifstream in(p, std::ios::binary);
  *requests = 0;
  static const std::regex stamp(R"(^\[(\d\d):(\d\d):(\d\d)\])");
  long first = -1, last = -1, days = 0, prev = -1;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("-->") != std::string::npos) ++*requests;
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
    std::snprintf(buf, sizeof buf, "%.1f (today plain + past days compressed)", 1 + (limit - plain_day) / gz_day);
  }
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  int meters = 256;
  double log_mb = 2048;
  int cut_mb = 0;
  std::vector<std::pair<double, fs::path>> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--meters" && i + 1 < argc) {
      meters = std::atoi(argv[++i]);
    } else if (a == "--cut-mb" && i + 1 < argc) {
      cut_mb = std::atoi(argv[++i]);
    } else if (a == "--log-mb" && i + 1 < argc) {
      log_mb = std::atof(argv[++i]);
    } else if (const auto colon = a.find(':'); colon != std::string::npos && std::atof(a.c_str()) > 0) {
      files.emplace_back(std::atof(a.c_str()), a.substr(colon + 1));
    } else {
      std::fprintf(stderr, "usage: bench_traffic_log [--meters N] [--log-mb MB] [--cut-mb MB] PERIOD_MS:FILE...\n");
      return 2;
    }
  }
  if (files.empty() || meters < 1) {
    std::fprintf(stderr, "usage: bench_traffic_log [--meters N] [--log-mb MB] [--cut-mb MB] PERIOD_MS:FILE...\n");
    return 2;
  }
  std::printf("| period | file | seconds | requests | B/request | plain MB/meter-day | level | gz MB/meter-day | ratio | "
              "gzip CPU s/GB | days log_mb=%.0f keeps (%d meters) |\n|---|---|---|---|---|---|---|---|---|---|---|\n",
              log_mb, meters);
  for (const auto& [period_ms, f] : files) {
    long requests = 0;
    const double span = span_seconds(f, &requests);
    const double bytes = static_cast<double>(fs::file_size(f));
    if (span <= 0 || bytes <= 0 || requests == 0) {
      std::fprintf(stderr, "bench_traffic_log: %s holds no time-stamped requests\n", f.c_str());
      return 1;
    }
    const double per_request = bytes / static_cast<double>(requests);
    const double plain_day = per_request * 86400e3 / period_ms * meters;  // all meters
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
      std::printf("| %.0f ms | %s | %.0f | %ld | %.1f | %.2f | %d | %.3f | %.1f | %.0f | %s |\n", period_ms,
                  f.filename().c_str(), span, requests, per_request, plain_day / meters / 1e6, level,
                  gz_day / meters / 1e6, ratio, cpu / bytes * 1e9, days_kept(plain_day, gz_day, log_mb * (1 << 20)).c_str());
    }
  }
  if (cut_mb > 1) {
    const fs::path dir = fs::temp_directory_path() / ("bench-traffic-cut-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const fs::path today = dir / tgf::TrafficLogFiles::file_name(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    {
      std::ifstream in(files.front().second, std::ios::binary);
      const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ofstream out(today, std::ios::binary);
      for (std::uint64_t n = 0; n < (static_cast<std::uint64_t>(cut_mb) << 20); n += sample.size()) out << sample;
    }
    const auto before = fs::file_size(today);
    tgf::LogFileOptions o;
    o.folder = dir.string();
    o.max_bytes = (static_cast<std::uint64_t>(cut_mb) - 1) << 20;
    o.keep_every = std::chrono::hours(1);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds();
    {
      tgf::TrafficLogFiles logs(o);  // its first round cuts
      logs.tidy();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - c0;
    std::printf("\ncut: today's file of %.0f MB to %.0f MB in %.2f s (%.2f s CPU), %.0f MB/s moved\n", before / 1e6,
                fs::file_size(today) / 1e6, wall, cpu, fs::file_size(today) / 1e6 / wall);
    fs::remove_all(dir);
  }
  return 0;
}
