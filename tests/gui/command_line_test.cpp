// The command line: what the parser makes of each argument, and the built
// program answering --help, --version, a bad option and a missing display
// without opening a window (it is run with a cleaned environment).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform_check.h"

namespace {

// Puts a program name in front so the vector reads like argv, with the options from index 1 on,
// and passes a count that includes that name; {"--help"} becomes argc 2.
CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tgfmon");
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

// Exit status and captured output of one run. status stays -1 when popen fails, so a launch that
// never happened cannot pass as a status-0 run.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the built program with only the given environment.
Outcome run_program(const std::string& env, const std::string& args) {
  // The scratch folder is named after this process id, so test binaries running side by side get
  // separate folders. It serves as HOME and holds the port folder and the captured standard error.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tgf-cl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "ports");
  const std::string err_file = (dir / "stderr").string();
  // env -i drops every inherited variable, so DISPLAY, QT_QPA_PLATFORM and the like reach the
  // program only through the env argument. Standard error goes to a file because popen reads
  // standard output only.
  const std::string command = "env -i PATH=/usr/bin:/bin TGFMON_PORTS='" + (dir / "ports").string() +
                              "' TGFMON_PORT_DEFAULTS=0 HOME='" + dir.string() + "' " + env + " '" +
                              TGF_BIN_DIR "/tgfmon' " + args + " 2>'" + err_file + "'";
  Outcome r;
  // Standard output is read to its end before pclose, so the program has finished writing before
  // its status is taken.
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int raw = pclose(p);
    // A normal exit keeps its code. A death by signal becomes 128 plus the signal number, as
    // shells report it, so an abort by SIGABRT (6) shows as 134.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  // The error file is read after pclose, once the program has ended. If the program never started,
  // the file may be absent and err stays empty.
  std::ifstream f(err_file);
  std::stringstream ss;
  ss << f.rdbuf();
  r.err = ss.str();
  // The error_code overload keeps a failed cleanup from throwing and failing the test.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

}  // namespace

// Each case gives the arguments with the expected action, headless flag, config folder and whether
// a platform was named. --help after --version still yields help. --config takes its value either
// as the next argument or after '=', spaces included. Qt's -platform, --platform, -style and
// -reverse pass without error. -style=fusion is accepted but does not count as naming a platform.
TEST(CommandLine, ReadsTheProgramsOptionsAndLeavesQtItsOwn) {
  using A = CommandLine::Action;
  struct Case {
    std::vector<const char*> args;
    A action;
    bool headless;
    std::string config;
    bool platform;
  } cases[] = {
      {{}, A::run, false, "", false},
      {{"--help"}, A::help, false, "", false},
      {{"-h"}, A::help, false, "", false},
      {{"--version"}, A::version, false, "", false},
      {{"--version", "--help"}, A::help, false, "", false},
      {{"--headless"}, A::run, true, "", false},
      {{"--config", "/etc/tgfmon"}, A::run, false, "/etc/tgfmon", false},
      {{"--config=/srv/a b"}, A::run, false, "/srv/a b", false},
      {{"--headless", "--config", "cfg"}, A::run, true, "cfg", false},
      {{"-platform", "xcb"}, A::run, false, "", true},
      {{"--platform", "offscreen", "-style", "fusion", "-reverse"}, A::run, false, "", true},
      {{"-style=fusion"}, A::run, false, "", false},
  };
  for (const Case& c : cases) {
    const CommandLine cl = parse(c.args);
    std::string shown;
    // The arguments joined with spaces label each failure, so the failing case can be told apart.
    for (const char* a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(cl.action, c.action) << shown;
    EXPECT_EQ(cl.headless, c.headless) << shown;
    EXPECT_EQ(cl.config_dir, c.config) << shown;
    EXPECT_EQ(cl.platform_given, c.platform) << shown;
    // No accepted input may leave an error message, even when the action is run.
    EXPECT_TRUE(cl.error.empty()) << shown << cl.error;
  }
}

// The cases cover an unknown option, a value given to a flag that takes none, a missing value (as
// the last argument or as an empty '--config='), and a plain word where no positional argument is
// accepted. Each must give the error action with a message containing the offending text.
TEST(CommandLine, RefusesUnknownOptionsMissingValuesAndStrayArguments) {
  struct Case {
    std::vector<const char*> args;
    const char* names;  // what the message must name
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"-x"}, "-x"},
      {{"--headless=yes"}, "--headless=yes"},
      {{"--config"}, "--config"},
      {{"--config="}, "--config"},
      {{"-platform"}, "-platform"},
      {{"-reverse=1"}, "-reverse=1"},
      {{"readme.txt"}, "readme.txt"},
  };
  for (const Case& c : cases) {
    const CommandLine cl = parse(c.args);
    // Every case has exactly one argument, so args[0] identifies it.
    EXPECT_EQ(cl.action, CommandLine::Action::error) << c.args[0];
    EXPECT_NE(cl.error.find(c.names), std::string::npos) << cl.error;
  }
}

// Runs with no DISPLAY at all. Both answers must still exit 0, so they come before anything that
// needs a display.
TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
  const Outcome help = run_program("", "--help");
  EXPECT_EQ(help.status, 0) << help.err;
  // The help text must mention each option, the dialout group and the xvfb-run way to run without
  // a screen.
  for (const char* word : {"--help", "--version", "--headless", "--config DIR", "dialout", "xvfb-run -a tgfmon"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word << "\n" << help.out;

  const Outcome version = run_program("", "--version");
  EXPECT_EQ(version.status, 0) << version.err;
  // The version is a single line on standard output, ending in a newline, with nothing on standard
  // error.
  EXPECT_EQ(version.out, "tgfmon 3.2.1.1220（ZEL电子靶流量计RS485通讯程序）\n");
  EXPECT_EQ(version.err, "");
}

// DISPLAY is set so the failure cannot come from a missing display. Standard output must stay
// empty, and the message names the option and points to tgfmon --help.
TEST(CommandLine, ABadOptionEndsWithStatusTwoAndSaysWhatWasWrong) {
  const Outcome r = run_program("DISPLAY=:0", "--bogus");
  EXPECT_EQ(r.status, exit_usage);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tgfmon --help"), std::string::npos) << r.err;
}

// An empty environment has no DISPLAY. The program must stop with exit_no_display and a message
// naming DISPLAY and xvfb-run.
TEST(CommandLine, WithoutADisplayItSaysWhatToDoAndEndsWithStatusOne) {
  const Outcome r = run_program("", "");
  EXPECT_EQ(r.status, exit_no_display) << r.err;
  EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("xvfb-run -a tgfmon"), std::string::npos) << r.err;
  // Not Qt's own abort.
  EXPECT_EQ(r.err.find("qt.qpa"), std::string::npos) << r.err;
}

// A display that is named but does not answer: Qt's own plugin would abort
// (status 134 and a core) with a message about plugins; the program says
// which display failed and what to do instead.
TEST(CommandLine, ADisplayThatDoesNotAnswerIsNamedWithoutQtsAbort) {
  // One case is a numbered display that nothing serves, the other a name that is not display
  // syntax. Each needs its own reason in the message, and the message quotes the DISPLAY
  // assignment as given.
  struct Case {
    const char* display;
    const char* why;
  } cases[] = {
      {":4871", "X 服务器没有运行"},
      {"no-such-display-name", "DISPLAY 的写法无效"},
  };
  for (const Case& c : cases) {
    const Outcome r = run_program(std::string("DISPLAY=") + c.display, "");
    EXPECT_EQ(r.status, exit_no_display) << c.display << ": " << r.err;
    EXPECT_NE(r.err.find(std::string("DISPLAY=") + c.display), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("xvfb-run -a tgfmon"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("qt.qpa"), std::string::npos) << r.err;
  }
}

// A platform named for Qt that cannot start: Qt's plugin loader would abort
// (status 134, English advice to reinstall); the program says what is missing.
TEST(CommandLine, ANamedPlatformThatCannotStartIsExplainedWithoutQtsAbort) {
  // Platforms are named through QT_QPA_PLATFORM or -platform, written with a space or with '='.
  // For xcb the expected text is a missing DISPLAY or an unreachable X server. Wayland names get a
  // Wayland message. An unknown plugin is quoted by name together with the setting it came from;
  // for nosuch:arg=1 only the part before the colon is quoted as the name, while the whole
  // argument is echoed.
  struct Case {
    const char* env;
    const char* args;
    const char* says;
  } cases[] = {
      {"QT_QPA_PLATFORM=xcb", "", "DISPLAY 未设置"},
      {"", "-platform xcb", "DISPLAY 未设置"},
      {"", "-platform=xcb", "DISPLAY 未设置"},
      {"QT_QPA_PLATFORM=xcb DISPLAY=:4871", "", "X 服务器没有运行"},
      {"QT_QPA_PLATFORM=wayland", "", "Wayland"},
      {"QT_QPA_PLATFORM='wayland;xcb'", "", "Wayland"},
      {"QT_QPA_PLATFORM=nosuch", "", "\"nosuch\"（QT_QPA_PLATFORM=nosuch），已安装的有："},
      {"DISPLAY=:0", "-platform nosuch:arg=1", "\"nosuch\"（-platform nosuch:arg=1）"},
  };
  for (const Case& c : cases) {
    const Outcome r = run_program(c.env, c.args);
    const std::string shown = std::string(c.env) + " " + c.args + ": " + r.err;
    EXPECT_EQ(r.status, exit_no_display) << shown;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << shown;
    EXPECT_EQ(r.err.find("qt.qpa"), std::string::npos) << shown;
    // These two strings appear only in Qt's own abort. Their absence shows the program's message
    // came instead.
    EXPECT_EQ(r.err.find("reinstall"), std::string::npos) << shown;
  }
}

// A list falls through to the first platform that can start, as in Qt.
TEST(CommandLine, APlatformListIsUsableWhenOneOfItsPlatformsIs) {
  // The test changes this process's environment, so the old value is saved and put back at the
  // end. It is copied into a string because a later setenv may overwrite the storage getenv
  // pointed to.
  const char* old = std::getenv("QT_QPA_PLATFORM");
  const std::string saved = old ? old : "";
  ::setenv("QT_QPA_PLATFORM", "nosuch;offscreen", 1);
  // A ';'-separated list is usable once any entry can start. offscreen needs no display, so
  // "nosuch;offscreen" gives no problem, while two unknown names report the first of them.
  EXPECT_EQ(platform_problem(parse({})), "");
  ::setenv("QT_QPA_PLATFORM", "nosuch;alsonot", 1);
  EXPECT_NE(platform_problem(parse({})).find("\"nosuch\""), std::string::npos);
  // -platform is checked the same way. Written with '=', the problem text still quotes it in the
  // "-platform name" form.
  EXPECT_EQ(platform_problem(parse({"-platform", "offscreen"})), "");
  EXPECT_NE(platform_problem(parse({"-platform=nosuch"})).find("-platform nosuch"), std::string::npos);
  // Every check above is a non-fatal EXPECT, so execution reaches this restore.
  if (old)
    ::setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
  else
    ::unsetenv("QT_QPA_PLATFORM");
}
