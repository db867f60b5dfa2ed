// Every tool in tools/ answers --help with its usage on standard output and
// status 0, refuses an option it does not have with status 2, and never takes
// an option for a path (a folder named "--help" once held a whole history).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Result of one tool run: the exit status, or -1 when the shell did not exit normally, and the
// whole text written to each stream.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Reads the file as raw bytes; a file that cannot be opened yields an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class ToolArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id, so test binaries run side by side never share their
    // stdout, stderr or work folder.
    dir_ = fs::temp_directory_path() / ("tgf-tools-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "work");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  // In an empty folder, with no display: a tool that got past its arguments would need one.
  Outcome run(const std::string& tool, const std::string& args) const {
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    // env -i drops the caller's whole environment and passes only these variables. The args are
    // spliced in unquoted, so "out --help" reaches the tool as two words.
    const std::string command = "cd '" + (dir_ / "work").string() + "' && env -i PATH=/usr/bin:/bin HOME='" +
                                dir_.string() + "' QT_QPA_PLATFORM=offscreen TGFMON_PORT_DEFAULTS=0 '" + TGF_BIN_DIR +
                                "/" + tool + "' " + args + " >'" + out + "' 2>'" + err + "'";
    Outcome o;
    const int st = std::system(command.c_str());
    // std::system returns a wait status; a tool killed by a signal gives -1, which matches neither
    // 0 nor 2.
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
  }
  // Any file or folder a tool left in the working folder means it took an argument for a path.
  bool work_is_empty() const { return fs::is_empty(dir_ / "work"); }

  fs::path dir_;
};

const struct {
  const char* tool;
  // Compared as a prefix of the standard output.
  const char* usage;  // how its usage begins
} kTools[] = {
    {"tgfsim", "tgfsim - simulated target flowmeters"},
    {"tgf_history_fill", "usage: tgf_history_fill FOLDER [DAYS]"},
#ifdef TGF_GUI_TOOLS
    {"tgf_history_shot", "usage: tgf_history_shot FOLDER OUT.png"},
    {"tgf_screenshot", "usage: tgf_screenshot OUT.png"},
    {"tgf_live_screenshot", "usage: tgf_live_screenshot MAIN.png ABOUT.png"},
#endif
};

TEST_F(ToolArgs, HelpPrintsTheUsageAndMakesNothing) {
  for (const auto& t : kTools) {
    // "out --help" puts the option after a word that could be a path, so the tool must see --help
    // before acting on anything.
    for (const char* help : {"--help", "-h", "out --help"}) {
      SCOPED_TRACE(std::string(t.tool) + " " + help);
      const Outcome o = run(t.tool, help);
      EXPECT_EQ(o.status, 0) << o.err;
      // rfind with position 0 returns 0 only when the output starts with the usage text.
      EXPECT_EQ(o.out.rfind(t.usage, 0), 0u) << o.out;
      EXPECT_EQ(o.err, "");
      EXPECT_TRUE(work_is_empty());
    }
  }
}

TEST_F(ToolArgs, AnOptionItDoesNotHaveIsRefusedNotTakenForAPath) {
  for (const auto& t : kTools) {
    SCOPED_TRACE(t.tool);
    // The unknown option comes first, followed by a word that could be read as a path.
    const Outcome o = run(t.tool, "--version out");
    EXPECT_EQ(o.status, 2);
    // The message must name the refused option and point to --help.
    EXPECT_NE(o.err.find("--version"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("--help"), std::string::npos) << o.err;
    EXPECT_TRUE(work_is_empty());
  }
}

TEST_F(ToolArgs, TooFewOrTooManyArgumentsShowTheUsageOnStandardError) {
  const struct {
    const char* tool;
    const char* args;
  } cases[] = {
      {"tgf_history_fill", ""},
      {"tgf_history_fill", "a 3 extra"},
#ifdef TGF_GUI_TOOLS
      {"tgf_history_shot", "only-folder"},
      {"tgf_screenshot", ""},
      {"tgf_screenshot", "--save-dialog"},
      {"tgf_live_screenshot", "main.png"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    const Outcome o = run(c.tool, c.args);
    EXPECT_EQ(o.status, 2);
    // The usage goes to standard error with status 2, and nothing goes to standard output.
    EXPECT_NE(o.err.find(std::string("usage: ") + c.tool), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(work_is_empty());
  }
}

}  // namespace
