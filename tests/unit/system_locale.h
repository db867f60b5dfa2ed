// Switches the C library to a named locale for a test, making the locale with
// localedef into a scratch folder (LOCPATH) when the machine lacks it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

namespace tgf_test {

// Empty when the locale is active; otherwise why it could not be had.
inline std::string use_locale(const std::string& name) {
  if (std::setlocale(LC_ALL, name.c_str())) return {};
  // LOCPATH replaces the system's locale archive, and the C library remembers
  // a locale it once failed to find in a folder: each locale made here gets a
  // folder of its own, and LOCPATH lists them all.
  struct Folder {
    std::string path, locpath;
    Folder() {
      std::string tmpl = (std::filesystem::temp_directory_path() / "tgf-locales-XXXXXX").string();
      if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~Folder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  static Folder scratch;
  if (scratch.path.empty()) return "no scratch folder for localedef";
  const std::string::size_type dot = name.find('.');
  if (dot == std::string::npos) return "locale " + name + " has no charset part";
  const std::string own = scratch.path + "/" + name;
  std::error_code ec;
  std::filesystem::create_directories(own, ec);
  const std::string command = "localedef -i " + name.substr(0, dot) + " -f " + name.substr(dot + 1) + " '" +
                              own + "/" + name + "' 2>&1";
  std::string output;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) output += buf;
    pclose(p);
  }
  const std::string before = scratch.locpath;
  scratch.locpath += (scratch.locpath.empty() ? "" : ":") + own;
  setenv("LOCPATH", scratch.locpath.c_str(), 1);
  if (std::setlocale(LC_ALL, name.c_str())) return {};
  scratch.locpath = before;
  if (before.empty())
    unsetenv("LOCPATH");
  else
    setenv("LOCPATH", before.c_str(), 1);
  return "locale " + name + " is not installed and `" + command +
         "` could not make it (install the Debian package locales): " + output;
}

// Puts the C library back to the C locale when a test ends.
struct CLocaleAfter {
  ~CLocaleAfter() { std::setlocale(LC_ALL, "C"); }
};

}  // namespace tgf_test
