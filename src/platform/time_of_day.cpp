#include "time_of_day.h"

#include <cstdio>
#include <mutex>

namespace tgf {
namespace {
std::mutex g_mutex;
std::function<std::time_t()> g_source;
}  // namespace

void set_time_source(std::function<std::time_t()> source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

std::string time_of_day_text() {
  std::time_t now;
  {
    std::lock_guard lock(g_mutex);
    now = g_source ? g_source() : std::time(nullptr);
  }
  // Every request and reply line asks, thousands of times a second: the text
  // of the second asked last is kept.
  thread_local std::time_t cached_at = -1;
  thread_local std::string cached;
  if (now == cached_at && !cached.empty()) return cached;
  std::tm tm{};
  localtime_r(&now, &tm);
  // Formatted by hand, not by strftime: no locale may change the digits or
  // the separators.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  cached_at = now;
  cached = buf;
  return cached;
}

}  // namespace tgf
