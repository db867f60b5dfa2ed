#include "time_of_day.h"

#include <mutex>

#include "gbk.h"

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
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, "%X", &tm);
  return locale_to_gbk(std::string(buf, n));
}

}  // namespace tgf
