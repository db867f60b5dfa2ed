// The profile layer as a property: a file of any bytes, then one write of a
// key. When the write goes through, the key reads back as the value written
// (trimmed, as every read is) and every other key the file had reads as
// before; when it is refused, the file is as it was.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "profile.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1A'; }

std::string trimmed(std::string s) {
  while (!s.empty() && is_blank(s.front())) s.erase(s.begin());
  while (!s.empty() && is_blank(s.back())) s.pop_back();
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Names worth asking about afterwards: whatever stands in a header or before a
// '=' on some line, trimmed. Reads go through the real reader; this only picks
// the questions.
void names_in(const std::string& text, std::vector<std::string>& sections, std::vector<std::string>& keys) {
  size_t pos = 0;
  while (pos < text.size() && sections.size() < 6 && keys.size() < 12) {
    size_t nl = text.find('\n', pos);
    const std::string line = trimmed(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line[0] == '[') {
      size_t close = line.rfind(']');
      if (close != std::string::npos && close > 0) sections.push_back(trimmed(line.substr(1, close - 1)));
    } else if (size_t eq = line.find('='); eq != std::string::npos) {
      keys.push_back(trimmed(line.substr(0, eq)));
    }
  }
}

// In memory where possible: every write syncs the file to disk.
struct Scratch {
  std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/tgf_fuzz_profile_" +
                     std::to_string(getpid()) + ".ini";
  ~Scratch() { unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Scratch scratch;
  const std::string& path = scratch.path;
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(24);
  const std::string key = in.ConsumeRandomLengthString(24);
  const std::string value = in.ConsumeRandomLengthString(32);
  const std::string before = in.ConsumeRemainingBytesAsString();

  tgf::write_file_atomically(path, before);
  tgf::ProfileFile ini(path);
  std::vector<std::string> sections{section}, keys{key};
  names_in(before, sections, keys);
  std::vector<std::string> old_values;
  for (const auto& s : sections)
    for (const auto& k : keys) old_values.push_back(ini.read_string(s, k, "\n(none)"));

  bool written = true;
  try {
    ini.write_string(section, key, value);
  } catch (const tgf::ProfileError& e) {
    written = false;
    FUZZ_CHECK(tgf::read_file_bytes(path) == before, "a refused write changed the file (%s)", e.what());
  }
  if (written) {
    const std::string got = ini.read_string(section, key, "\n(none)");
    FUZZ_CHECK(got == trimmed(value), "[%s] %s reads \"%s\" after writing \"%s\"", section.c_str(), key.c_str(),
               got.c_str(), value.c_str());
  }
  size_t at = 0;
  for (const auto& s : sections) {
    for (const auto& k : keys) {
      const std::string& old = old_values[at++];
      // The written key itself, under any spelling the reader takes for it.
      if (lower(s) == lower(section) && lower(k) == lower(key)) continue;
      const std::string now = ini.read_string(s, k, "\n(none)");
      FUZZ_CHECK(now == old, "[%s] %s was \"%s\", now \"%s\"", s.c_str(), k.c_str(), old.c_str(), now.c_str());
    }
  }
  return 0;
}
