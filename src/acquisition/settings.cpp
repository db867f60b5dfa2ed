/*
 * Reads the acquisition's values from the settings file's system section, each key falling back to
 * the struct's own default. The three list indices and the filter choice are range-checked, and a
 * stored index outside its list never fails the read: it takes the default and adds one explaining
 * sentence to the result's fallbacks.
 */
#include "settings.h"

#include "profile.h"
#include "settings_keys.h"

namespace tgf {

namespace {
// Returns the stored index when it lies in 0..count-1, else def; e.g. rate=9 against six items
// gives the default 2 and a line naming its item "2400". items[def] needs def to lie inside the
// list.
int list_index(const ProfileFile& ini, const char* key, int def, int count, const char* what,
               const char* const* items, std::vector<std::string>& fallbacks) {
  const int i = ini.read_int(keys::section, key, def);
  if (i >= 0 && i < count) return i;
  fallbacks.push_back(std::string("设置文件中 ") + key + "=" + std::to_string(i) + " 超出" + what + "的选项（0-" +
                      std::to_string(count - 1) + "），使用默认值 " + items[def]);
  return def;
}

constexpr const char* rate_items[rate_count] = {"1200", "1800", "2400", "4800", "7200", "9600"};
constexpr const char* len_items[len_count] = {"5", "6", "7", "8"};
constexpr const char* odd_items[odd_count] = {"NONE", "EVEN", "ODD", "SPACE", "MARK"};
constexpr const char* ig_type_items[ig_type_count] = {"忽略以下串口", "只打开以下串口"};
}  // namespace

AcquisitionSettings read_acquisition_settings(const std::string& ini_path) {
  const ProfileFile ini(ini_path);
  // The defaults are the struct's own: one place for them.
  const AcquisitionSettings d;
  AcquisitionSettings s;
  // The period and full scale stay text as typed; whoever uses them converts them.
  s.fresh = ini.read_string(keys::section, keys::fresh, d.fresh);
  s.fs = ini.read_string(keys::section, keys::fs, d.fs);
  s.rate_index = list_index(ini, keys::rate, d.rate_index, rate_count, "波特率", rate_items, s.fallbacks);
  s.len_index = list_index(ini, keys::len, d.len_index, len_count, "数据位", len_items, s.fallbacks);
  s.odd_index = list_index(ini, keys::odd, d.odd_index, odd_count, "校验位", odd_items, s.fallbacks);
  s.ignore = ini.read_bool(keys::section, keys::ignore, d.ignore);
  s.ports = ini.read_string(keys::section, keys::ports, d.ports);
  s.quit = ini.read_bool(keys::section, keys::quit, d.quit);
  s.ig_type = list_index(ini, keys::ig_type, d.ig_type, ig_type_count, "串口过滤方式", ig_type_items, s.fallbacks);
  s.autostart = ini.read_bool(keys::section, keys::autostart, d.autostart);
  return s;
}

}  // namespace tgf
