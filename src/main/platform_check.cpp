/*
 * Decides before any window is made whether the graphics platform Qt would use can start,
 * returning a message for standard error, or an empty string when it can. With no platform named,
 * the check goes to display_available and then to x_server_problem, unless a Wayland display is
 * set. With one named, each semicolon-separated entry is matched against the plugin files found in
 * Qt's plugin folders and, for xcb or Wayland, against its display.
 */
#include "platform_check.h"

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "x_display.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

const char* const what_to_do =
    "请在桌面会话中启动本程序，或用虚拟显示运行：xvfb-run -a tgfmon；不用窗口运行：tgfmon --headless\n";

// The folders Qt looks for platform plugins in.
QStringList plugin_folders() {
  QStringList dirs;
  for (const QString& d : QString::fromLocal8Bit(env("QT_QPA_PLATFORM_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts))
    dirs << d;
  for (const QString& d : QString::fromLocal8Bit(env("QT_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts))
    dirs << d + "/platforms";
  dirs << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
  return dirs;
}

// The platform plugins installed, by their file names (libqxcb.so gives
// "xcb"); empty when no folder could be listed.
QStringList installed_platforms() {
  QStringList names;
  for (const QString& dir : plugin_folders()) {
    for (const QString& file : QDir(dir).entryList({"libq*.so"}, QDir::Files)) {
      // "libqxcb.so" has 10 characters: dropping the 4 of "libq" and the 3 of ".so" leaves "xcb".
      const QString name = file.mid(4, file.size() - 7);
      if (!names.contains(name)) names << name;
    }
  }
  return names;
}

bool plugin_installed(const QString& name, const QStringList& installed) {
  if (installed.isEmpty()) return true;  // nothing could be listed: let Qt try
  // Any Wayland name passes when any Wayland plugin is installed.
  if (name.startsWith("wayland"))
    for (const QString& n : installed)
      if (n.startsWith("wayland")) return true;
  return installed.contains(name, Qt::CaseInsensitive);
}

std::string wayland_problem() {
  std::string display = env("WAYLAND_DISPLAY");
  if (display.empty()) display = "wayland-0";
  // A name that is not an absolute path is looked for in XDG_RUNTIME_DIR.
  if (display[0] != '/') {
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (runtime.empty())
      return std::string("tgfmon: 指定了 Wayland 图形平台，但 XDG_RUNTIME_DIR 未设置，找不到 Wayland 显示。\n") + what_to_do;
    display = runtime + "/" + display;
  }
  struct stat st {};
  // The display counts only when the path exists and is a socket.
  if (::stat(display.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return {};
  return "tgfmon: 指定了 Wayland 图形平台，但 Wayland 显示 " + display + " 不存在（WAYLAND_DISPLAY）。\n" + what_to_do;
}

std::string one_platform_problem(const QString& entry, const std::string& source, const QStringList& installed) {
  // Text after a colon holds plugin options, so only the part before it, lower-cased, names the
  // plugin.
  const QString name = entry.section(':', 0, 0).trimmed().toLower();
  if (!plugin_installed(name, installed)) {
    std::string text = "tgfmon: 没有 Qt 的图形平台插件 \"" + name.toStdString() + "\"（" + source + "）";
    if (!installed.isEmpty()) text += "，已安装的有：" + installed.join("、").toStdString();
    text += "。\n请改正平台名称，或去掉它让程序自行选择";
    if (name.startsWith("wayland")) text += "；Wayland 需要安装软件包 qt6-wayland";
    return text + "。\n";
  }
  if (name == "xcb") return x_server_problem(true);
  if (name.startsWith("wayland")) return wayland_problem();
  return {};
}

}  // namespace

std::string platform_problem(const CommandLine& cl) {
  const std::string env_platform = env("QT_QPA_PLATFORM");
  // The -platform argument, when given, wins over QT_QPA_PLATFORM.
  const std::string named = cl.platform_given ? cl.platform : env_platform;
  if (named.empty()) {
    if (!display_available(cl)) return no_display_text();
    // Qt goes to X when DISPLAY is set and no Wayland display is.
    if (!env("WAYLAND_DISPLAY").empty()) return {};
    return x_server_problem(false);
  }
  const std::string source = cl.platform_given ? "-platform " + named : "QT_QPA_PLATFORM=" + named;
  const QStringList installed = installed_platforms();
  std::string first;
  for (const QString& entry : QString::fromLocal8Bit(named.c_str()).split(';', Qt::SkipEmptyParts)) {
    const std::string problem = one_platform_problem(entry, source, installed);
    // One entry without a problem is enough; otherwise the first entry's problem is the one
    // reported.
    if (problem.empty()) return {};  // Qt takes the first that starts
    if (first.empty()) first = problem;
  }
  // Reached when the name holds only semicolons, so no entry was checked.
  if (first.empty()) return "tgfmon: 图形平台名称为空（" + source + "）。\n" + what_to_do;
  return first;
}
