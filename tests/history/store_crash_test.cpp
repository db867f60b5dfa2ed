// A store killed with SIGKILL: a child process runs one on the real clock's
// pace with the default tick and is killed; the file must hold its readings
// up to at most 5 s before the kill, each counted once, and the next run
// must take the running minutes over into the closed ones.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "history_db.h"
#include "history_fixture.h"

namespace tgf::history::testing {
namespace {

constexpr int kPorts[] = {1, 2, 7};
constexpr std::int64_t kPeriodMs = 50;

// What the child handed over, in memory it shares with the parent.
struct Fed {
  std::atomic<int> count{0};
  std::atomic<bool> done{false};  // fed up to the kill moment; waits to be killed
  std::int64_t ms[4096];  // each reading's time after the start, for all ports alike
};

// The child: a store whose clock starts at `start_ms` and runs at the real
// pace up to `kill_ms`; each reading's total is its time after the start in
// seconds, so the newest total in the file tells how far the file got. At
// `kill_ms` its clock stands, as if the kill came that instant: a loaded
// machine may deliver it later, but no minute closes meanwhile.
[[noreturn]] void run_child(const std::string& folder, std::int64_t start_ms, std::int64_t kill_ms, Fed* fed) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed_ms = [t0] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  HistoryOptions o;
  o.folder = folder;
  o.clock = [&] { return at_ms(start_ms + std::min<std::int64_t>(elapsed_ms(), kill_ms)); };  // tick: the default
  HistoryStore store(o);
  for (int i = 0; i < 4096 && elapsed_ms() < kill_ms; ++i) {
    const std::int64_t ms = elapsed_ms();
    for (int port : kPorts) {
      store.on_request(port, at_ms(start_ms + ms));
      Reading r;
      r.time = at_ms(start_ms + ms + 1);
      r.port = port;
      r.name = "表" + std::to_string(port);
      r.unit = "M3";
      r.flow = 2.5;
      r.total = static_cast<double>(ms) / 1000.0;
      r.total_text = std::to_string(r.total);
      store.on_reading(r);
    }
    fed->ms[i] = ms;
    fed->count.store(i + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs));
  }
  fed->done.store(true);
  for (int i = 0; i < 600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  _exit(3);  // the parent never came
}

struct Crash {
  const char* name;
  int start_second;   // of the minute, where the child's clock starts
  int kill_after_ms;  // of the child's run
  std::size_t closed_rows;  // per meter, in the closed minutes at the kill
};

class StoreCrashTest : public HistoryFixture, public ::testing::WithParamInterface<Crash> {};

TEST_P(StoreCrashTest, AKilledStoreLosesAtMostFiveSecondsAndCountsEachReadingOnce) {
  const Crash c = GetParam();
  void* mem = mmap(nullptr, sizeof(Fed), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Fed* fed = new (mem) Fed;
  const std::int64_t start_ms = (kBase + c.start_second) * 1000;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) run_child(folder_, start_ms, c.kill_after_ms, fed);
  // The kill comes once the child fed up to its moment and its worker wrote
  // the minutes its clock closed by then (a tick may come late under load).
  const auto closed_rows = [&] {
    std::size_t fewest = SIZE_MAX;
    for (int port : kPorts) fewest = std::min(fewest, HistoryDb(db_path(), HistoryDb::Mode::read).minutes(port, 0, std::int64_t{1} << 40).size());
    return fewest;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(fed->done.load() && (c.closed_rows == 0 || closed_rows() >= c.closed_rows)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
  const int n = fed->count.load();
  std::vector<std::int64_t> fed_ms(fed->ms, fed->ms + n);
  munmap(mem, sizeof(Fed));

  // What a reader of the file finds right after the kill, without the next run.
  for (int port : kPorts) {
    SCOPED_TRACE("com" + std::to_string(port));
    HistoryDb db(db_path(), HistoryDb::Mode::read);
    const auto rows = db.minutes_with_open(port, 0, std::int64_t{1} << 40);
    ASSERT_FALSE(rows.empty());
    double newest = -1;
    int replies = 0;
    for (const MinuteRow& r : rows) newest = std::max(newest, r.total_last), replies += r.replies;
    const double lost_s = static_cast<double>(fed_ms.back()) / 1000.0 - newest;
    RecordProperty("lost_ms_com" + std::to_string(port), static_cast<int>(lost_s * 1000));
    EXPECT_LE(lost_s, 5.0) << "fed up to " << fed_ms.back() << " ms, the file ends at " << newest << " s";
    // Every reading up to the newest saved one, and none twice.
    const auto upto = std::count_if(fed_ms.begin(), fed_ms.end(),
                                    [&](std::int64_t ms) { return static_cast<double>(ms) / 1000.0 <= newest; });
    EXPECT_EQ(replies, upto);
  }

  for (int port : kPorts) {
    HistoryDb db(db_path(), HistoryDb::Mode::read);
    EXPECT_EQ(db.minutes(port, 0, std::int64_t{1} << 40).size(), c.closed_rows) << port;
  }

  // The next run merges the snapshots into the minutes and shows the same.
  std::vector<int> before;
  for (int port : kPorts) {
    HistoryDb db(db_path(), HistoryDb::Mode::read);
    int replies = 0;
    for (const MinuteRow& r : db.minutes_with_open(port, 0, std::int64_t{1} << 40)) replies += r.replies;
    before.push_back(replies);
  }
  set_now(static_cast<double>(start_ms) / 1000.0 + 600);
  start();
  store_->flush();
  HistoryDb db(db_path(), HistoryDb::Mode::read);
  for (std::size_t i = 0; i < std::size(kPorts); ++i) {
    const int port = kPorts[i];
    EXPECT_TRUE(db.open_parts(port, 0, std::int64_t{1} << 40, 0).empty()) << port;
    int closed = 0, shown = 0;
    for (const MinuteRow& r : db.minutes(port, 0, std::int64_t{1} << 40)) closed += r.replies;
    for (const MinuteRow& r : store_->minutes(port, 0, std::int64_t{1} << 40)) shown += r.replies;
    EXPECT_EQ(closed, before[i]) << port;
    EXPECT_EQ(shown, before[i]) << port;
  }
  EXPECT_TRUE(log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kill, StoreCrashTest,
    ::testing::Values(Crash{"mid_minute", 20, 6000, 0},
                      // The minute ends 5 s into the run and closes 2 s later, at the next tick.
                      Crash{"just_after_a_minute_closed", 55, 8600, 1},
                      Crash{"while_the_ended_minute_waits_its_grace", 55, 6200, 0}),
    [](const ::testing::TestParamInfo<Crash>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tgf::history::testing
