// The window's own keys, [window] of tgfmon.ini, against the table of every
// key in docs/settings.md: the station's keys are checked without a window;
// these only a window reads.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>

#include "profile.h"
#include "window_fixture.h"

namespace {

std::mutex g_mutex;
std::set<std::string> g_window_keys;

void record(std::string_view section, std::string_view key) {
  if (section != "window") return;
  const std::lock_guard<std::mutex> lock(g_mutex);  // the station's thread reads settings too
  g_window_keys.emplace(key);
}

std::set<std::string> documented_window_keys() {
  std::ifstream in(std::string(TGF_SOURCE_DIR) + "/docs/settings.md");
  EXPECT_TRUE(in) << "docs/settings.md not readable";
  std::set<std::string> keys;
  static const std::regex row(R"(^\| `tgfmon\.ini` \| `\[window\]` \| ([^|]+)\|)");
  static const std::regex quoted("`([^`]+)`");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    const std::string cell = m[1];
    for (std::sregex_iterator it(cell.begin(), cell.end(), quoted), end; it != end; ++it) keys.emplace((*it)[1]);
  }
  return keys;
}

class WindowKeysDoc : public WindowTest {};

TEST_F(WindowKeysDoc, TheKeysAWindowReadsAreTheDocumentedOnes) {
  const QString exe = win->exe_path();
  ASSERT_TRUE(win->close());
  win.reset();
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_window_keys.clear();
  }
  tgf::set_key_read_observer(&record);
  win = std::make_unique<Tfrm_main>(exe);
  tgf::set_key_read_observer(nullptr);
  const std::lock_guard<std::mutex> lock(g_mutex);
  ASSERT_FALSE(g_window_keys.empty()) << "the window read none of its keys";
  EXPECT_EQ(g_window_keys, documented_window_keys());
}

}  // namespace
