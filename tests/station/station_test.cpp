// The station on its own thread, without a window, against simulated meters:
// what its feed tells a face, and its alarms from the meter to the journal.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <functional>

#include "gbk.h"
#include "qt_wait.h"
#include "sim.h"
#include "station_alarms.h"
#include "station_runner.h"

namespace {

// Gives every test in this program one QCoreApplication, made before the first test and destroyed
// after the last, so the station's Qt objects and the event loop used by wait_until_events have an
// application.
class CoreAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "tgf_test";
    static char* argv[] = {name, nullptr};
    // argc and argv are static because Qt keeps references to them for the application's whole
    // life.
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
// Registered at static initialisation, so the environment is in place before main runs the tests.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new CoreAppEnvironment);

// The worked example: total 123.45678, flow 1.234 at full scale 50.
const std::vector<uint8_t> kReply = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};

// Each test gets a fresh temporary directory holding the ports directory, the settings files and
// the history file. It also gets a simulator serving the ports and a station built by start().
class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const std::string ports = dir_.filePath("ports").toStdString();
    QDir().mkpath(QString::fromStdString(ports));
    // Both variables are set before the simulator and station exist, so the station finds the
    // simulator's ports in this test's directory.
    setenv("TGFMON_PORTS", ports.c_str(), 1);
    setenv("TGFMON_PORT_DEFAULTS", "0", 1);
    sim_ = std::make_unique<tgfsim::Simulator>(ports);
    paths_.ini = dir_.filePath("tgfmon.ini").toStdString();
    paths_.cfg = dir_.filePath("tgfmon.cfg").toStdString();
  }
  void TearDown() override {
    // The station goes first, so it stops polling before the simulated meters disappear under it.
    station_.reset();
    sim_.reset();
  }

  void write(const std::string& path, const std::string& utf8) {
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The settings files are stored GBK-encoded, so the UTF-8 text written in the tests is
    // converted on the way out.
    f.write(QByteArray::fromStdString(tgf::utf8_to_gbk(utf8)));
  }

  // Writes both files, starts the meters, then opens the station on its own thread; the startup
  // result carries the open count and the settings as read.
  tgf::StationStartup start(const std::string& ini, const std::string& cfg) {
    write(paths_.ini, ini);
    write(paths_.cfg, cfg);
    sim_->start();
    station_ = std::make_unique<tgf::StationRunner>(/*traffic=*/true);
    return station_->call([this](tgf::Station& s) { return s.open(paths_); });
  }

  // Takes what the feed holds until `pred` holds of what was taken so far.
  bool drain_until(const std::function<bool()>& pred, int ms = 5000) {
    // Each poll takes one batch and folds it into the fixture: opened views and lines are
    // appended, only the newest view per port is kept, and the summary and alarm list change only
    // when a batch has one. pred judges the accumulated state.
    return wait_until_events(
        [&] {
          tgf::FeedBatch b = station_->feed().take();
          for (auto& v : b.opened) opened_.push_back(v);
          for (auto& v : b.ports) latest_[v.port] = v;
          for (auto& l : b.lines) lines_.push_back(l);
          if (b.scan_summary) scan_summary_ = *b.scan_summary;
          if (b.alarms) alarms_ = *b.alarms;
          return pred();
        },
        ms);
  }
  // Matches a substring of any line taken so far, so a test need not know a line's prefix or its
  // place.
  bool has_line(const std::string& part) const {
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  QTemporaryDir dir_;
  tgf::StationPaths paths_;
  std::unique_ptr<tgfsim::Simulator> sim_;
  std::unique_ptr<tgf::StationRunner> station_;
  std::vector<tgf::PortView> opened_;
  std::map<int, tgf::PortView> latest_;
  std::vector<std::string> lines_;
  std::string scan_summary_;
  tgf::AlarmFeed alarms_;
};

// A meter that always answers with the same fixed reply, so the displayed flow and total are known
// exactly.
tgfsim::MeterConfig fixed_meter(int port) {
  tgfsim::MeterConfig m;
  m.port = port;
  m.full_scale = 50;
  m.fixed_reply = kReply;
  return m;
}

TEST_F(StationTest, TheFeedCarriesTheScanAndEachPortsValuesFromTheStationsOwnThread) {
  sim_->add(fixed_meter(3));
  sim_->add(fixed_meter(8));
  const tgf::StationStartup s =
      start("[system]\r\nfresh=50\r\nrate=5\r\n", "[com]\r\ncom3=1,50,M3,一号\r\ncom8=1,50\r\n");
  EXPECT_EQ(s.open_count, 2);
  EXPECT_EQ(s.settings.fresh, "50");
  EXPECT_NE(s.settings.definitions.find("一号"), std::string::npos) << "the definitions text, UTF-8";
  // call runs the lambda on the station's thread and returns its result, so comparing threads
  // shows the station is not on the test's thread.
  const QThread* station_thread = station_->call([](tgf::Station&) { return QThread::currentThread(); });
  EXPECT_NE(station_thread, QThread::currentThread());

  ASSERT_TRUE(station_->call([](tgf::Station& st) { return st.start(); }));
  // The wait asks com3 for a grown received count and com8 for at least one view before the values
  // are checked.
  ASSERT_TRUE(drain_until([&] { return latest_.count(3) && latest_[3].received >= 16 && latest_.count(8); }))
      << "no reply reached the feed";
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0].title, "com3-(一号)");
  EXPECT_EQ(opened_[1].title, "com8");
  const tgf::PortView& v = latest_[3];
  EXPECT_EQ(v.flow, "1.234");
  EXPECT_EQ(v.total, "123.45678");
  EXPECT_EQ(v.unit, "M3/h");
  EXPECT_EQ(v.state, "ok");
  EXPECT_FALSE(v.offline);
  EXPECT_EQ(scan_summary_, "打开2个串口");
  // The scan's own per-port report precedes any traffic line.
  EXPECT_EQ(lines_.front(), "com3 ....ok!");
  // A pass's requests come before its replies.
  const auto first_request = std::find_if(lines_.begin(), lines_.end(),
                                          [](const std::string& l) { return l.find("-->") != std::string::npos; });
  const auto first_reply = std::find_if(lines_.begin(), lines_.end(),
                                        [](const std::string& l) { return l.find("<--") != std::string::npos; });
  ASSERT_NE(first_reply, lines_.end());
  EXPECT_LT(first_request, first_reply);
  // The traffic line writes each byte as two hex digits followed by a space, hence the trailing
  // space.
  EXPECT_TRUE(first_reply->ends_with("00 00 12 34 56 78 D2 04 ")) << *first_reply;
}

// The time of the last reading: set by a reply taken as one, never by a block
// that was not (a short reply answers but reads nothing).
TEST_F(StationTest, TheLastReadingsTimeComesOnlyWithATakenReply) {
  sim_->add(fixed_meter(3));
  tgfsim::MeterConfig short_meter = fixed_meter(8);
  short_meter.fault = tgfsim::Fault::short_reply;
  sim_->add(short_meter);
  start("[system]\r\nfresh=50\r\nrate=5\r\n", "[com]\r\ncom3=1,50\r\ncom8=1,50\r\n");
  // before and after bracket the whole run, so any time set by a reply lies between them.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(station_->call([](tgf::Station& st) { return st.start(); }));
  ASSERT_TRUE(drain_until([&] { return latest_.count(3) && latest_.count(8) && latest_[8].received >= 14; }));
  const auto after = std::chrono::steady_clock::now();
  EXPECT_GE(latest_[3].last_reply, before);
  EXPECT_LE(latest_[3].last_reply, after);
  // The default time_point means the time was never set, since the short replies arrive but never
  // count as a reading.
  EXPECT_EQ(latest_[8].last_reply, std::chrono::steady_clock::time_point{}) << "a short block is no reading";
  // Views sent at opening come before any reply, so they carry no reading time either.
  for (const tgf::PortView& v : opened_) EXPECT_EQ(v.last_reply, std::chrono::steady_clock::time_point{});
}

// A flow above its limit raises 流量高 after the delay, a silent meter
// 通讯中断 when it turns offline; the operator's acknowledgement reaches the
// list, the log and the journal in the history's file.
TEST_F(StationTest, AlarmsRiseOnTheStationAndTheirAcknowledgementReachesTheJournal) {
  tgfsim::MeterConfig high;
  high.port = 5;
  high.full_scale = 50;
  high.flow = 45;
  high.flow_variation = 0;
  sim_->add(high);
  tgfsim::MeterConfig silent = fixed_meter(6);
  silent.fault = tgfsim::Fault::silent;
  sim_->add(silent);
  start("[system]\r\nfresh=100\r\nrate=5\r\n",
        "[com]\r\ncom5=1,50,M3,五号\r\ncom6=1,50\r\n[alarm]\r\ncom5=40,,1,\r\noffline_delay_s=1\r\n");
  ASSERT_TRUE(station_->call([](tgf::Station& st) { return st.start(); }));

  auto row_of = [this](int port) -> const tgf::alarm::AlarmRow* {
    for (const auto& r : alarms_.rows)
      if (r.port == port) return &r;
    return nullptr;
  };
  // The longer wait leaves room for the high-flow delay and the offline delay; on failure the
  // message shows how many rows came and the last line.
  ASSERT_TRUE(drain_until([&] { return row_of(5) && row_of(6); }, 8000))
      << "alarms: " << alarms_.rows.size() << "\n" << (lines_.empty() ? "" : lines_.back());
  EXPECT_EQ(row_of(5)->kind, tgf::alarm::Kind::high);
  EXPECT_NEAR(row_of(5)->value, 45.0, 0.01);
  EXPECT_EQ(row_of(5)->limit, 40.0);
  EXPECT_EQ(row_of(6)->kind, tgf::alarm::Kind::offline);
  EXPECT_EQ(alarms_.active, 2);
  EXPECT_EQ(alarms_.unacked, 2);
  EXPECT_TRUE(alarms_.unacked_ports.test(5) && alarms_.unacked_ports.test(6));
  EXPECT_TRUE(alarms_.raised);
  // Two alarms raised close together both count toward the flood count.
  EXPECT_EQ(alarms_.raised_recently, 2) << "the flood count";
  EXPECT_TRUE(has_line("com5 报警 流量高 45.0 > 40.0"));
  EXPECT_TRUE(has_line("com6 报警 通讯中断"));

  const std::uint64_t id = row_of(5)->id;
  EXPECT_TRUE(station_->call([id](tgf::Station& st) { return st.acknowledge(id, "zhang"); }));
  // A second acknowledgement of the same id is refused.
  EXPECT_FALSE(station_->call([id](tgf::Station& st) { return st.acknowledge(id, "zhang"); })) << "once";
  // The acknowledgement reaches the list only through a later batch, so the test drains until one
  // alarm is left unacknowledged.
  ASSERT_TRUE(drain_until([&] { return alarms_.unacked == 1; }));
  EXPECT_TRUE(row_of(5)->acked);
  EXPECT_EQ(row_of(5)->acked_by, "zhang");
  EXPECT_FALSE(alarms_.unacked_ports.test(5));
  EXPECT_TRUE(has_line("com5 报警确认 流量高"));

  // Ended in order: the journal's rows are in the file.
  station_.reset();
  // Resetting the runner just above ends the station in order, so its journal rows are in the
  // history file before it is opened read-only.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(dir_.filePath("tgfmon-history.db").toUtf8().constData(), &db, SQLITE_OPEN_READONLY,
                            nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // ORDER BY port makes com5's row come before com6's.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT port, kind, acked_by, value, limit_value, raised FROM alarms ORDER BY port",
                               -1, &st, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 5);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "high");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), "zhang");
  EXPECT_NEAR(sqlite3_column_double(st, 3), 45.0, 0.01);
  EXPECT_EQ(sqlite3_column_double(st, 4), 40.0);
  // raised is checked only against a large lower bound, enough to tell a wall-clock timestamp in
  // seconds from zero or a small counter.
  EXPECT_GT(sqlite3_column_int64(st, 5), 1'700'000'000);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "offline");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace

// What a save says took effect: each change by when it applies, compared with
// what runs; a change that waits for a restart is named until the restart.
TEST_F(StationTest, TheSaveSaysWhichChangesAreInForceAndWhichWaitForARestart) {
  sim_->add(fixed_meter(41));
  const tgf::StationStartup started = start("[system]\r\nfresh=100\r\n", "[com]\r\ncom41=1,50,M3,进水,8\r\n");
  ASSERT_EQ(started.open_count, 1);
  // One form is changed step by step, so each step's message is judged against everything saved
  // before it.
  tgf::SettingsForm form = started.settings;
  auto rename = [](tgf::SettingsForm& f, const std::string& from, const std::string& to) {
    const size_t at = f.definitions.find(from);
    ASSERT_NE(at, std::string::npos) << f.definitions;
    f.definitions.replace(at, from.size(), to);
  };
  struct Step {
    const char* what;
    std::function<void(tgf::SettingsForm&)> change;
    bool polling;
    const char* message;
  };
  // A change waiting for a restart stays named in later saves: the renamed definition is still
  // listed when only the limit changes next.
  const Step steps[] = {
      {"nothing", [](tgf::SettingsForm&) {}, false, "参数保存成功！\n没有需要生效的改动"},
      {"a limit", [](tgf::SettingsForm& f) { f.alarm_rows = {{41, "40", "", "", ""}}; }, false,
       "参数保存成功！\n已生效：报警限值"},
      {"a definition", [&](tgf::SettingsForm& f) { rename(f, "M3,进水", "M3,一号进水"); }, false,
       "参数保存成功！\n重新启动程序后生效：串口定义"},
      {"a limit again", [](tgf::SettingsForm& f) { f.alarm_rows = {{41, "45", "", "", ""}}; }, false,
       "参数保存成功！\n已生效：报警限值\n重新启动程序后生效：串口定义"},
      {"the definition back, the period while polling",
       [&](tgf::SettingsForm& f) {
         // Putting the definition back to what runs removes it from the restart list, which is why
         // that step names only the period.
         rename(f, "M3,一号进水", "M3,进水");
         f.fresh = "200";
       },
       true, "参数保存成功！\n停止后重新开始采集时生效：采样频率"},
      {"rate, parity, filter and the exit question",
       [](tgf::SettingsForm& f) {
         f.rate_index = 5;
         f.odd_index = 1;
         f.ignore = true;
         f.ports = "3";
         f.quit = !f.quit;
       },
       true, "参数保存成功！\n已生效：波特率、程序退出时确认\n重新启动程序后生效：校验位、串口排除"},
      {"the default full scale, which nothing reads",
       [](tgf::SettingsForm& f) { f.fs = "80"; }, true,
       "参数保存成功！\n重新启动程序后生效：校验位、串口排除"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(form);
    const tgf::SaveOutcome done = station_->call([&](tgf::Station& s) {
      // Polling starts once, at the first step that needs it, and stays on for the later steps.
      if (step.polling && !s.polling()) s.start();
      return s.save(form);
    });
    EXPECT_TRUE(done.saved) << done.message;
    EXPECT_EQ(done.message, step.message);
    // The page shows the text with the limits the table wrote, as the window does.
    if (!done.definitions.empty()) form.definitions = done.definitions;
  }
}
