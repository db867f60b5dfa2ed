// `tgfmon --report` as a timer runs it: a clean environment with no display
// and no port, a history file in the config folder, exit statuses 0 (written),
// 2 (an option that cannot be used), 1 (the history cannot be read) and 3 (no
// reading in the period: no file).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "history_store.h"
#include "simulated_week.h"

namespace {

namespace fs = std::filesystem;

// Result of one run of the binary. status is the exit code, or -1 when the process did not exit
// normally. out and err hold everything the run wrote to stdout and stderr.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Reads the whole file as bytes. When the file is missing or cannot be opened, the stream fails
// and the result is an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Every test in the suite shares one temporary folder, named with the process id. Outputs from
// earlier tests stay in it. Tests that check a file was not written therefore need output names
// that no other test uses.
class ReportCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("tgf-report-cli-" + std::to_string(::getpid()));
    // config holds the history and the settings file. ports stays empty and is handed to the
    // binary through TGFMON_PORTS.
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "ports");
    // 2026-12-12 10:00 in Shanghai.
    const auto r = tgf::history::fill_simulated_history((dir_ / "config").string(), 3, 1797040800);
    ASSERT_EQ(r.error, "");
    // CRLF line endings and a GBK-encoded title, as a settings file on the plant PC would have
    // them. With starts 08:00 and 20:00 there are two twelve-hour shifts, so a date given at 20:00
    // names shift 2.
    std::ofstream((dir_ / "config" / "tgfmon.ini").string(), std::ios::binary)
        << "[report]\r\ntitle=\xd4\xf3\xc1\xd8\xcb\xae\xb3\xa7\r\nshifts=08:00,20:00\r\n";  // 泽霖水厂 in GBK
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code overload, so a failed removal cannot throw during teardown.
    fs::remove_all(dir_, ec);
  }

  // No DISPLAY, no port defaults, the zone of the history.
  static Outcome run(const std::string& args) {
    // Output goes to files rather than pipes, so stdout and stderr stay apart and each can be
    // checked on its own.
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    // The cd makes relative --config and --out paths resolve inside the test folder. env -i drops
    // every inherited variable, DISPLAY included, and sets only PATH, TZ, HOME and the two port
    // variables. TGF_BIN_DIR is joined into the command by string-literal concatenation.
    const std::string command = "cd '" + dir_.string() + "' && env -i PATH=/usr/bin:/bin TZ=Asia/Shanghai HOME='" +
                                dir_.string() + "' TGFMON_PORTS='" + (dir_ / "ports").string() +
                                "' TGFMON_PORT_DEFAULTS=0 '" TGF_BIN_DIR "/tgfmon' " + args + " >'" + out + "' 2>'" +
                                err + "'";
    Outcome o;
    // std::system returns a wait status rather than an exit code. WIFEXITED and WEXITSTATUS
    // extract the code.
    const int st = std::system(command.c_str());
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
  }

  static inline fs::path dir_;
};

TEST_F(ReportCommand, WritesEachFormatWithoutADisplay) {
  // The upper-case .PDF checks that the format is chosen from the extension regardless of its
  // case.
  for (const char* name : {"day.xlsx", "day.PDF", "day.csv"}) {
    SCOPED_TRACE(name);
    const Outcome o = run(std::string("--report day --date 2026-12-11 --config config --out ") + name);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");  // a timer mails whatever lands here
    EXPECT_NE(o.out.find("已写入日报表 2026-12-11（4 台表计）"), std::string::npos) << o.out;
    // 500 bytes is a floor that rules out an empty or truncated file.
    EXPECT_GT(fs::file_size(dir_ / name), 500u);
  }
  // rfind(prefix, 0) == 0 is a starts-with test. An xlsx is a zip archive, so it begins with "PK";
  // a PDF begins with "%PDF".
  EXPECT_EQ(slurp(dir_ / "day.xlsx").rfind("PK", 0), 0u);
  EXPECT_EQ(slurp(dir_ / "day.PDF").rfind("%PDF", 0), 0u);
  const std::string csv = slurp(dir_ / "day.csv");
  // The row of the first meter: the day, the start of the day with its +08:00 offset, the port,
  // the name and the unit.
  EXPECT_NE(csv.find("2026-12-11,2026-12-11T00:00:00+08:00,com3,1#进水,M3,"), std::string::npos) << csv;

  // The "--option=value" form is accepted as well as the spaced form. A date with a time selects
  // the shift that starts at that hour.
  const Outcome shift = run("--report shift --date '2026-12-11 20:00' --config=config --out=night.pdf");
  EXPECT_EQ(shift.status, 0) << shift.err;
  EXPECT_NE(shift.out.find("班报表 2026-12-11 第2班"), std::string::npos) << shift.out;
}

// A period in which no meter answered: nothing is filed (a timer's mail says so), status 3.
TEST_F(ReportCommand, APeriodWithoutReadingsWritesNoFileAndEndsWithStatusThree) {
  // Each case lists the arguments, the output file that must not appear, and text that stderr must
  // contain.
  const struct {
    const char* args;
    const char* file;
    const char* says;
  } cases[] = {
      {"--report day --date 2026-11-30 --config config --out empty.xlsx", "empty.xlsx", "日报表 2026-11-30：本时段没有任何表计的读数"},
      {"--report month --date 2026-10 --config config --out empty.pdf", "empty.pdf", "月报表 2026-10：本时段没有任何表计的读数"},
      {"--report shift --date '2026-12-13 08:00' --config config --out empty.csv", "empty.csv", "班报表 2026-12-13 第1班"},
      // Without --date: yesterday, after this history ended.
      {"--report day --config config --out last.csv", "last.csv", "本时段没有任何表计的读数"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 3) << o.out << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(std::string("未写入 ") + c.file), std::string::npos) << o.err;
    // The whole message goes to stderr, where a timer's mail picks it up, and stdout stays empty.
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(fs::exists(dir_ / c.file));
  }
}

// One case for each way the options can be misused: an unknown kind, a missing kind, a missing
// --out, an unsupported extension, a date that does not exist, a date shape wrong for the kind, a
// time that is not a configured shift start, --date without --report, --headless together with
// --report, a missing config folder, and an empty --out.
TEST_F(ReportCommand, AnOptionThatCannotBeUsedEndsWithStatusTwo) {
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"--report week --out r.xlsx --config config", "week"},
      {"--report --out r.xlsx", "day、month 或 shift"},
      {"--report day", "--out"},
      {"--report day --out r.txt --config config", ".xlsx、.pdf 或 .csv"},
      {"--report day --out r.xlsx --date 2026-13-01 --config config", "2026-13-01"},
      {"--report day --out r.xlsx --date 2026-12 --config config", "年-月-日"},
      {"--report month --out r.xlsx --date 2026-12-12 --config config", "年-月"},
      {"--report shift --out r.xlsx --date '2026-12-12 09:00' --config config", "08:00、20:00"},
      {"--date 2026-12-12 --out r.xlsx", "只用于 --report"},
      {"--report day --out r.xlsx --headless", "--headless"},
      {"--report day --out r.xlsx --config no-such-folder", "no-such-folder"},
      {"--report day --out= --config config", "不能为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    // A refused run must not create the output file.
    EXPECT_FALSE(fs::exists(dir_ / "r.xlsx"));
  }
}

TEST_F(ReportCommand, AShiftReportNeedsShiftsInTheSettings) {
  fs::create_directories(dir_ / "plain");
  // plain has no settings file, hence no shifts. The message is expected to show a sample shifts=
  // line.
  const Outcome o = run("--report shift --out r.pdf --config plain");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("shifts=08:00,16:00,00:00"), std::string::npos) << o.err;
}

TEST_F(ReportCommand, AHistoryThatCannotBeReadEndsWithStatusOneAndNamesTheFile) {
  const std::string db = tgf::history::HistoryStore::kFileName;
  fs::create_directories(dir_ / "empty");
  // A directory that carries the history file's name.
  fs::create_directories(dir_ / "folder" / db);
  fs::create_directories(dir_ / "junk");
  // 8192 bytes of 'x': a file that exists but is not a readable history.
  std::ofstream((dir_ / "junk" / db).string()) << std::string(8192, 'x');
  const struct {
    const char* folder;
    const char* says;
  } cases[] = {
      {"empty", "不存在"},
      {"folder", "是一个文件夹"},
      {"junk", "无法读取历史库"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const Outcome o = run(std::string("--report day --date 2026-12-11 --out r.xlsx --config ") + c.folder);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    // The message must name the full path of the history file it tried to open.
    EXPECT_NE(o.err.find((dir_ / c.folder / db).string()), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "r.xlsx"));
  }
  // A report that cannot be written: status 1, and the file it names.
  const Outcome o = run("--report day --date 2026-12-11 --config config --out no-such-folder/r.xlsx");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("no-such-folder/r.xlsx"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("文件夹不存在"), std::string::npos) << o.err;
}

}  // namespace
