// The program built without its window (-DTGF_GUI=OFF): the service alone. It
// reads the same command line as the window's build and refuses what needs the
// window, so that a unit file works with either build.
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "command_line.h"
#include "config_paths.h"
#include "headless.h"
#include "traffic_log_files.h"

int main(int argc, char** argv) {
  const CommandLine cl = parse_command_line(argc, argv);
  switch (cl.action) {
    case CommandLine::Action::help:
      std::fputs(usage_text().c_str(), stdout);
      std::fputs("（本程序构建时未包含窗口，只能以 --headless 运行。）\n", stdout);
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
  if (!cl.headless) {
    std::fprintf(stderr, "tgfmon: 本程序构建时未包含窗口（报表也需要窗口的构建），请以 --headless 运行。\n");
    return exit_usage;
  }
  if (!cl.config_dir.empty()) {
    const QFileInfo dir(QString::fromLocal8Bit(cl.config_dir.c_str()));
    if (!dir.isDir()) {
      std::fprintf(stderr, "tgfmon: 配置文件夹 %s 不存在或不是文件夹\n", cl.config_dir.c_str());
      return exit_usage;
    }
    tgf::set_config_folder(dir.absoluteFilePath());
  }
  if (!cl.log_dir.empty()) tgf::set_log_dir_override(cl.log_dir);
  return tgf::run_headless(argc, argv, cl.traffic);
}
