// Another station's message of any bytes: the first byte says how long the
// topic is, the rest is the payload. Checked: a refused message says why; an
// accepted one belongs to the station its topic names, has a port only when
// its kind has one, and carries only UTF-8 texts without control characters
// (the window and the journal show them as they are), and keeps within the
// bounds of what any sender may cost: numbers of at most 32 characters, names
// of at most 64, a time no more than 5 minutes ahead nor older than a week.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mqtt_payload.h"
#include "plant_message.h"

namespace {

size_t replacements(std::string_view s) {
  size_t n = 0;
  for (size_t at = 0; (at = s.find("\xEF\xBF\xBD", at)) != std::string_view::npos; at += 3) ++n;
  return n;
}

// Quoting for JSON replaces every byte that is not UTF-8 with U+FFFD: a text
// is UTF-8 when quoting it adds none.
bool utf8(const std::string& s) { return replacements(tgf::json_string(s)) == replacements(s); }

size_t characters(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t topic_size = std::min<size_t>(data[0], size - 1);
  const std::string_view topic(reinterpret_cast<const char*>(data + 1), topic_size);
  const std::string_view payload(reinterpret_cast<const char*>(data + 1 + topic_size), size - 1 - topic_size);
  std::string why;
  tgf::PlantLimits limits;
  limits.max_age = std::chrono::hours(24 * 7);
  // A fixed arrival, so that a finding replays the same.
  const auto now = tgf::Clock::from_time_t(1797060064);
  const auto m = tgf::parse_plant_message(topic, payload, now, &why, limits);
  if (!m) {
    FUZZ_CHECK(!why.empty(), "refused without a reason");
    return 0;
  }
  FUZZ_CHECK(!m->station.empty() && topic.starts_with(m->station), "station \"%s\" is not the topic's",
             m->station.c_str());
  FUZZ_CHECK(m->station == tgf::station_of_topic(topic), "station \"%s\" differs from the topic's",
             m->station.c_str());
  using Kind = tgf::PlantMessage::Kind;
  if (m->kind == Kind::status)
    FUZZ_CHECK(m->port == -1, "a status with port %d", m->port);
  else
    FUZZ_CHECK(m->port >= 0 && m->port <= 255, "port %d", m->port);
  FUZZ_CHECK(payload.size() <= tgf::kMaxPlantPayload, "a payload of %zu bytes read", payload.size());
  const tgf::Reading& r = m->reading;
  auto printable = [](const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  };
  for (const std::string* text : {&m->station, &m->word, &r.name, &r.unit, &r.state, &r.flow_text, &r.total_text}) {
    FUZZ_CHECK(utf8(*text), "a text that is not UTF-8: \"%s\"", text->c_str());
    FUZZ_CHECK(printable(*text), "a text with a control character: \"%s\"", text->c_str());
  }
  FUZZ_CHECK(r.flow_text.size() <= limits.max_number && r.total_text.size() <= limits.max_number,
             "a number of %zu characters", std::max(r.flow_text.size(), r.total_text.size()));
  for (const std::string* text : {&m->station, &r.name, &r.unit, &r.state})
    FUZZ_CHECK(characters(*text) <= limits.max_name, "a name of %zu characters", characters(*text));
  if (m->kind == Kind::reading) {
    FUZZ_CHECK(r.time <= now + limits.max_ahead, "a reading %lld s ahead",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(r.time - now).count()));
    FUZZ_CHECK(r.time >= now - limits.max_age, "a reading %lld s old",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - r.time).count()));
  }
  for (const std::string& a : m->alarms) {
    FUZZ_CHECK(utf8(a), "an alarm text that is not UTF-8: \"%s\"", a.c_str());
    FUZZ_CHECK(printable(a), "an alarm text with a control character: \"%s\"", a.c_str());
  }
  return 0;
}
