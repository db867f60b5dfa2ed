#include "settings.h"

#include "profile.h"
#include "settings_keys.h"

namespace tgf {

namespace {
int list_index(const ProfileFile& ini, const char* key, int def, int count) {
  const int i = ini.read_int(keys::section, key, def);
  return (i >= 0 && i < count) ? i : def;
}
}  // namespace

AcquisitionSettings read_acquisition_settings(const std::string& ini_path) {
  const ProfileFile ini(ini_path);
  AcquisitionSettings s;
  s.fresh = ini.read_string(keys::section, keys::fresh, "1000");
  s.fs = ini.read_string(keys::section, keys::fs, "50");
  s.rate_index = list_index(ini, keys::rate, 2, rate_count);
  s.len_index = list_index(ini, keys::len, 3, len_count);
  s.odd_index = list_index(ini, keys::odd, 0, odd_count);
  s.ignore = ini.read_bool(keys::section, keys::ignore, false);
  s.ports = ini.read_string(keys::section, keys::ports, "");
  s.quit = ini.read_bool(keys::section, keys::quit, true);
  s.ig_type = list_index(ini, keys::ig_type, 0, ig_type_count);
  return s;
}

}  // namespace tgf
