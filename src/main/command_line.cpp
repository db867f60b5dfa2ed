/*
 * Reads the command line in one pass, records Qt's own options without acting on them, and checks
 * the report options against each other once all arguments are read. take_command_line then
 * answers help, version and errors and applies the --config and --log-dir folders before the
 * program goes on. The help and version texts and the display check are built here too, so both
 * builds print the same words.
 */
#include "command_line.h"

#include <QFileInfo>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app_title.h"
#include "config_paths.h"
#include "traffic_log_files.h"

#ifndef TGF_PROGRAM_VERSION
#error "TGF_PROGRAM_VERSION comes from the build (the version the executable carries)"
#endif

namespace {

// Qt's options that take a value, and those that stand alone; each may be
// written with one dash or two.
constexpr std::array<std::string_view, 14> qt_with_value = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "style", "stylesheet", "session", "display", "geometry", "name", "title"};
constexpr std::array<std::string_view, 5> qt_alone = {"reverse", "widgetcount", "sync", "nograb", "dograb"};

// A linear search, enough for these short fixed lists.
template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// Every field but action and error keeps its default, so a caller sees only that parsing stopped
// and why.
CommandLine failed(std::string message) {
  CommandLine cl;
  cl.action = CommandLine::Action::error;
  cl.error = std::move(message);
  return cl;
}

// An option's value: "--name VALUE" or "--name=VALUE"; false when missing or empty.
bool option_value(std::string_view arg, std::string_view name, int argc, const char* const* argv, int& i,
                  std::string& value, std::string& error) {
  // "--date X" takes the next argument and advances i past it. "--date=X" takes the text after the
  // name and its '='; for example, "--date=2026-01" has a name of size 6, so the value starts at
  // offset 7. A null argv entry becomes empty and is refused as an empty value.
  if (arg == name) {
    if (i + 1 >= argc) {
      error = "选项 " + std::string(name) + " 后面缺少值";
      return false;
    }
    value = argv[++i] ? argv[i] : "";
  } else {
    value = std::string(arg.substr(name.size() + 1));
  }
  if (value.empty()) {
    error = "选项 " + std::string(name) + " 的值不能为空";
    return false;
  }
  return true;
}

// Compares a lower-cased copy, so "Report.PDF" passes. The name must be longer than the extension,
// so ".csv" alone is refused.
bool report_out_usable(const std::string& out) {
  std::string l = out;
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view ext : {".xlsx", ".pdf", ".csv"})
    if (l.size() > ext.size() && std::string_view(l).substr(l.size() - ext.size()) == ext) return true;
  return false;
}

// A variable that is set but empty counts as not set.
bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

// Any failure returns at once, so the first bad option is the one reported.
CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine cl;
  bool date_given = false, out_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] ? argv[i] : "";
    std::string value, error;
    const auto is = [&](std::string_view name) {
      // A name matches only on its own or before '=', so "--reportx" is not taken for "--report".
      return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
    };
    if (is("--report") || is("--date") || is("--out")) {
      // Without '=' the search gives npos and substr keeps the whole argument.
      const std::string_view name = arg.substr(0, arg.find('='));
      if (!option_value(arg, name, argc, argv, i, value, error)) return failed(error);
      if (name == "--report") {
        if (value != "day" && value != "month" && value != "shift")
          return failed("报表种类“" + value + "”无效（--report 后应为 day、month 或 shift）");
        cl.report = true;
        cl.report_kind = value;
      } else if (name == "--date") {
        date_given = true;
        cl.report_date = value;
      } else {
        if (!report_out_usable(value)) return failed("报表文件名“" + value + "”须以 .xlsx、.pdf 或 .csv 结尾");
        out_given = true;
        cl.report_out = value;
      }
    } else if (arg == "-h" || arg == "--help") {
      // Help wins in either order: it overwrites a version request, and --version below never
      // replaces help.
      cl.action = CommandLine::Action::help;
    } else if (arg == "--version") {
      if (cl.action != CommandLine::Action::help) cl.action = CommandLine::Action::version;
    } else if (arg == "--headless") {
      cl.headless = true;
    } else if (arg == "--start") {
      cl.start = true;
    } else if (arg == "--traffic") {
      cl.traffic = true;
    } else if (arg == "--log-dir" || arg.starts_with("--log-dir=")) {
      std::string_view dir;
      if (arg == "--log-dir") {
        if (i + 1 >= argc) return failed("选项 --log-dir 后面缺少文件夹");
        dir = argv[++i];
      } else {
        // Skips the 10 characters of "--log-dir=".
        dir = arg.substr(10);
      }
      if (dir.empty()) return failed("选项 --log-dir 的文件夹不能为空");
      cl.log_dir = dir;
    } else if (arg == "--config" || arg.starts_with("--config=")) {
      std::string_view dir;
      if (arg == "--config") {
        if (i + 1 >= argc) return failed("选项 --config 后面缺少文件夹");
        dir = argv[++i];
      } else {
        // Skips the 9 characters of "--config=".
        dir = arg.substr(9);
      }
      if (dir.empty()) return failed("选项 --config 的文件夹不能为空");
      cl.config_dir = dir;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // Strips one or two dashes and any inline value: "-style=fusion" and "--style fusion" both
      // give the name "style".
      std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
      const size_t eq = name.find('=');
      const bool inline_value = eq != std::string_view::npos;
      if (inline_value) name = name.substr(0, eq);
      if (among(qt_with_value, name)) {
        // Without '=', the value is the next argument, which is skipped here so that it is not
        // read as an option.
        if (!inline_value && ++i >= argc) return failed("选项 " + std::string(arg) + " 后面缺少值");
        if (name == "platform") {
          cl.platform_given = true;
          cl.platform = inline_value ? std::string(arg.substr(arg.find('=') + 1)) : std::string(argv[i]);
        }
      } else if (!among(qt_alone, name) || inline_value) {
        return failed("未知选项 " + std::string(arg));
      }
    } else {
      // Any argument without a leading dash is refused.
      return failed("多余的参数 " + std::string(arg) + "（本程序不打开文件）");
    }
  }
  // Help and version skip the cross-checks, so "--help --date X" still prints help.
  if (cl.action != CommandLine::Action::run) return cl;
  // When both are given without --report, --date is the one named.
  if (!cl.report && (date_given || out_given))
    return failed(std::string("选项 ") + (date_given ? "--date" : "--out") + " 只用于 --report");
  if (cl.report && !out_given) return failed("--report 需要 --out 文件名（.xlsx、.pdf 或 .csv）");
  if (cl.report && (cl.headless || cl.start)) return failed("--report 不能与 --headless 或 --start 同用");
  return cl;
}

// Returns an exit status when the program must end here, or -1 to go on.
int take_command_line(const CommandLine& cl, const char* help_note) {
  switch (cl.action) {
    case CommandLine::Action::help:
      std::fputs(usage_text().c_str(), stdout);
      if (help_note) std::fputs(help_note, stdout);
      return 0;
    case CommandLine::Action::version:
      std::fputs(version_text().c_str(), stdout);
      return 0;
    case CommandLine::Action::error:
      std::fprintf(stderr, "tgfmon: %s\n请用 tgfmon --help 查看可用的选项。\n", cl.error.c_str());
      return exit_usage;
    case CommandLine::Action::run:
      break;
  }
  // Checked before anything runs, so a missing folder ends with the usage status.
  if (!cl.config_dir.empty()) {
    // A mistyped folder must not start the program on default settings.
    const QFileInfo dir(QString::fromLocal8Bit(cl.config_dir.c_str()));
    if (!dir.isDir()) {
      std::fprintf(stderr, "tgfmon: 配置文件夹 %s 不存在或不是文件夹\n", cl.config_dir.c_str());
      return exit_usage;
    }
    // Stored as an absolute path, so a relative --config keeps pointing to the same folder.
    tgf::set_config_folder(dir.absoluteFilePath());
  }
  // The log folder is not checked here.
  if (!cl.log_dir.empty()) tgf::set_log_dir_override(cl.log_dir);
  return -1;
}

std::string usage_text() {
  return std::string("用法：tgfmon [选项]\n") + tgf::application_title +
         "：经RS485串口轮询电子靶流量计，显示瞬时流量与累计流量，记录通信日志。\n"
         "\n"
         "选项：\n"
         "  -h, --help      显示本说明后退出\n"
         "  --version       显示版本号后退出\n"
         "  --headless      不开窗口运行（无图形界面），启动后即开始采集\n"
         "  --start         窗口启动后自动开始采集（同 系统 > 开始）\n"
         "  --traffic       不开窗口运行时，把每条请求与答复也写到标准输出（默认只写事件）\n"
         "  --log-dir DIR   通信日志文件夹：每天一个 tgfmon-YYYY-MM-DD.log（UTF-8）\n"
         "  --config DIR    设置文件（tgfmon.ini）与串口定义文件（tgfmon.cfg）所在的文件夹\n"
         "  --report KIND --out FILE [--date DATE]\n"
         "                  从历史库生成报表后退出（不开窗口，不打开串口）：\n"
         "                  KIND 为 day（日报表）、month（月报表）或 shift（班报表，班次见 [report] shifts）；\n"
         "                  FILE 以 .xlsx、.pdf 或 .csv 结尾；DATE 如 2026-12-12、2026-12 或 2026-12-12 16:00，\n"
         "                  省略时为上一个完整的日、月或班。退出码：0 成功，1 历史库无法读取或文件无法写入，2 选项有误，\n"
         "                  3 该时段没有任何表计的读数（不写文件）\n"
         "  Qt 的标准选项（例如 -platform xcb、-style fusion）交给 Qt 处理。\n"
         "\n"
         "环境变量：\n"
         "  TGFMON_PORTS           串口文件夹：其中的 comN 链接到串口设备，默认是程序旁的 ports/\n"
         "  TGFMON_PORT_DEFAULTS   设为 0 时不用默认的 COM 号与设备的对应\n"
         "\n"
         "串口设备需要读写权限：把用户加入 dialout 组\n"
         "（sudo usermod -aG dialout $USER，重新登录后生效）。\n"
         "没有桌面时可用虚拟显示运行：xvfb-run -a tgfmon\n";
}

std::string version_text() {
  return std::string("tgfmon ") + TGF_PROGRAM_VERSION + "（" + tgf::application_title + "）\n";
}

bool display_available(const CommandLine& cl) {
  // True for -platform or any of the three variables set to a non-empty value, even when the named
  // display cannot actually be reached.
  return cl.platform_given || set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

std::string no_display_text() {
  return "tgfmon: 没有可用的图形显示（DISPLAY 与 WAYLAND_DISPLAY 都未设置）。\n"
         "请在桌面会话中启动本程序，或用虚拟显示运行：xvfb-run -a tgfmon\n";
}
