/*
 * Reads section [plant] of the ini file into PlantSettings, converting each GBK value to UTF-8.
 * The client id and backlog_days come from [mqtt] first. An unset or zero enabled returns the
 * settings switched off without checking further keys. Past that point, the broker login and each
 * [plant] key are checked in turn. A bad one logs one line and clears ok, and checking goes on so
 * one pass names every problem; enabled ends as ok.
 */
#include "plant_settings.h"

#include <climits>

#include "gbk.h"
#include "profile.h"

namespace tgf {
namespace {

std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  // Only spaces and tabs are trimmed; an all-blank string gives empty.
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A prefix under which "<prefix>/com3/reading" is a station's reading: no
// '#', no empty level, '+' only as a whole level.
bool usable_prefix(const std::string& p) {
  if (p.empty() || p.find('#') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = p.find('/', start);
    const std::string level = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (level.empty()) return false;
    // "site/+" passes, while "site/+x" and "a//b" fail; a leading slash makes an empty first
    // level.
    if (level.find('+') != std::string::npos && level != "+") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

PlantSettings read_plant_settings(const std::string& ini_path, const LogSink& log) {
  const ProfileFile ini(ini_path);
  const KeyProblem problem{"全厂视图设置 [plant]", "不接收其他站点的读数"};
  auto text = [&](const char* key) { return gbk_to_utf8(ini.read_string(plant_key::section, key, "")); };
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };

  PlantSettings s;
  // The publisher's id, set or default, with "-plant": one id per PC and role.
  const std::string mqtt_id = gbk_to_utf8(ini.read_string(mqtt_key::section, mqtt_key::client_id, ""));
  s.client_id = (mqtt_id.empty() ? default_mqtt_client_id() : mqtt_id) + "-plant";
  // [mqtt]'s own reader names a bad value; here it only keeps its default.
  if (const std::string v = gbk_to_utf8(ini.read_string(mqtt_key::section, mqtt_key::backlog_days, "")); !v.empty()) {
    int days = 0;
    if (read_setting_number(v, 1, 3650, days)) s.backlog_days = days;
  }
  const std::string enabled = text(plant_key::enabled);
  int on = 0;
  // Any integer but zero switches the view on. An unreadable value logs and returns at once, since
  // nothing else is read while the view is off.
  if (!enabled.empty() && !read_setting_number(enabled, INT_MIN, INT_MAX, on)) {
    say(problem(plant_key::enabled, enabled, "应为 0 或 1"));
    return s;
  }
  if (on == 0) return s;

  bool ok = read_broker_login(ini, ini_path, plant_key::section, problem, log, s);
  if (std::string v = text(plant_key::topics); !v.empty()) {
    // The full-width comma an input method types counts as a comma.
    for (size_t at; (at = v.find("，")) != std::string::npos;) v.replace(at, 3, ",");
    std::vector<std::string> topics;
    size_t start = 0;
    for (;;) {
      const size_t comma = v.find(',', start);
      std::string t = trimmed(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      while (t.size() > 1 && t.back() == '/') t.pop_back();
      if (!t.empty()) {
        if (!usable_prefix(t)) {
          say(problem(plant_key::topics, t, "前缀不能含有 #，+ 只能独占一级，且不能有空的一级"));
          ok = false;
        } else {
          topics.push_back(t);
        }
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // Entries that were all blank, such as ", ,", leave no prefix; when a bad entry was already
    // logged, no second line is added.
    if (topics.empty() && ok) {
      say(problem(plant_key::topics, v, "没有可用的主题前缀"));
      ok = false;
    }
    s.topics = std::move(topics);
  }
  // A [plant] client_id replaces the derived one as it stands, without "-plant".
  if (auto v = text(plant_key::client_id); !v.empty()) s.client_id = v;
  if (auto v = text(plant_key::max_stations); !v.empty() && !read_setting_number(v, 1, 4096, s.max_stations)) {
    say(problem(plant_key::max_stations, v, "应为 1 到 4096 的整数"));
    ok = false;
  }
  if (auto v = text(plant_key::forget_days); !v.empty() && !read_setting_number(v, 1, 3650, s.forget_days)) {
    say(problem(plant_key::forget_days, v, "应为 1 到 3650 的整数（天）"));
    ok = false;
  }
  s.enabled = ok;
  return s;
}

}  // namespace tgf
