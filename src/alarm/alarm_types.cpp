/*
 * Maps each alarm Kind to its fixed code and its Chinese word through one table indexed by the
 * enum's value, and maps event types to their codes.
 */
#include "alarm_types.h"

namespace tgf::alarm {
namespace {
struct KindName {
  const char* code;
  const char* text;
};
// The entries follow the order of the Kind enum, because kind_code and kind_text index this table
// by the enum's value.
constexpr KindName kNames[kKindCount] = {
    {"high", "流量高"},      {"low", "流量低"},      {"offline", "通讯中断"},
    {"backwards", "表计回退"}, {"stall", "累计停走"}, {"definition", "定义有误"},
};
}  // namespace

const char* kind_code(Kind kind) { return kNames[static_cast<int>(kind)].code; }
const char* kind_text(Kind kind) { return kNames[static_cast<int>(kind)].text; }

bool kind_from_code(const std::string& code, Kind& out) {
  // A linear search over the six codes. On no match `out` is left unchanged and false is returned.
  for (int k = 0; k < kKindCount; ++k) {
    if (code == kNames[k].code) {
      out = static_cast<Kind>(k);
      return true;
    }
  }
  return false;
}

const char* event_type_code(AlarmEvent::Type type) {
  switch (type) {
    case AlarmEvent::Type::raise: return "raise";
    case AlarmEvent::Type::clear: return "clear";
    case AlarmEvent::Type::ack: return "ack";
    case AlarmEvent::Type::repeat: return "repeat";
    case AlarmEvent::Type::shelve: return "shelve";
    case AlarmEvent::Type::unshelve: return "unshelve";
  }
  // This line is reached only for a value outside the enum's six names.
  return "raise";
}

}  // namespace tgf::alarm
