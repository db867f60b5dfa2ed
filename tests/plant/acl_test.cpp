// The broker's logins and ACL shipped in packaging/examples, on a real
// Mosquitto: a station logged in as itself cannot write into another
// station's prefix, and nothing it tries reaches the historian's file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history_store.h"
#include "mosquitto_broker.h"
#include "plant_subscriber.h"
#include "plant_views.h"

namespace tgf {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Readings carry the present time, so their age stays inside the bounds the message reader puts on
// a reading's time; gmtime_r gives UTC without shared state, and 32 bytes hold the 20 characters
// of the format.
std::string iso_now() {
  const std::time_t s = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The flow is spliced in as raw JSON number text, so callers pass digits, and the port in the
// payload must match the topic's comN, because the reader refuses a payload whose port differs
// from its topic's.
std::string reading(int port, const std::string& flow) {
  return R"({"time":")" + iso_now() + R"(","port":)" + std::to_string(port) + R"(,"flow":)" + flow +
         R"(,"unit":"M3","total":100,"loss":0,"state":"ok"})";
}

// One row per station and port, holding the highest minute flow the historian stored for them.
struct Row {
  std::string station;
  int port;
  double flow_max;
};

// Reads the historian's file read-only; when it cannot be opened it records a failure and returns
// no rows, so the size check that follows fails too. The handle is closed even on failure, because
// sqlite3_open_v2 can hand one back on error.
std::vector<Row> stored_rows(const std::string& path) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 10000);  // the historian may be writing a minute just now
  sqlite3_stmt* st = nullptr;
  // Grouping by station and port and ordering by both fixes the row order the test checks:
  // site/pc2 port 3, site/pc2 port 9, then site/pc3 port 1.
  if (sqlite3_prepare_v2(db, "SELECT station, port, max(flow_max) FROM minutes GROUP BY station, port ORDER BY 1, 2",
                         -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_int(st, 1),
                      sqlite3_column_double(st, 2)});
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  // sqlite3_finalize on a statement that was never prepared does nothing, so this line also serves
  // the failed-prepare branch.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

class PlantAclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id so that concurrent runs do not share it; leftovers of an
    // earlier run with the same id are removed first.
    dir_ = fs::temp_directory_path() / ("tgf-plant-acl-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The logins as docs/plant.md makes them.
    const std::string pw = (dir_ / "tgfmon.passwd").string();
    bool first = true;
    // Only the first call passes -c, which creates the file; later calls add to it, where -c again
    // would leave only the last user. Each password is the user's name plus "-secret", which
    // publish() relies on.
    for (const char* user : {"pc2", "pc3", "historian"}) {
      std::vector<std::string> cmd = {"/usr/bin/mosquitto_passwd", "-b"};
      if (first) cmd.push_back("-c");
      cmd.insert(cmd.end(), {pw, user, std::string(user) + "-secret"});
      ASSERT_EQ(test::run_program(cmd), 0) << "mosquitto_passwd for " << user;
      first = false;
    }
    fs::permissions(pw, fs::perms::owner_read | fs::perms::owner_write);
    test::MosquittoBroker::Options o;
    o.password_file = pw;
    o.acl_file = TGF_SOURCE_DIR "/packaging/examples/tgfmon-mosquitto.acl";
    broker_ = std::make_unique<test::MosquittoBroker>(o);
    // start() waits until the broker accepts connections and, on failure, returns text that
    // includes its log.
    const std::string error = broker_->start();
    ASSERT_TRUE(error.empty()) << error;
  }
  void TearDown() override {
    // The broker goes first, so its process has stopped before the password file it reads is
    // removed with the folder.
    broker_.reset();
    fs::remove_all(dir_);
  }

  // mosquitto_pub as a station would publish: its exit status.
  int publish(const std::string& user, const std::string& topic, const std::string& payload) {
    // At QoS 1 mosquitto_pub waits for the broker's acknowledgement, so a publish the ACL drops
    // still exits 0, while a refused login exits non-zero.
    std::vector<std::string> cmd = {"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker_->port()),
                                    "-q", "1", "-t", topic, "-m", payload};
    // An empty user sends no credentials, which this broker refuses.
    if (!user.empty()) cmd.insert(cmd.end(), {"-u", user, "-P", user + "-secret"});
    return test::run_program(cmd);
  }

  fs::path dir_;
  std::unique_ptr<test::MosquittoBroker> broker_;
};

TEST_F(PlantAclTest, AStationCannotWriteIntoAnotherStationsPrefix) {
  history::HistoryOptions ho;
  ho.folder = (dir_ / "history").string();
  ho.tick = 20ms;
  auto store = std::make_unique<history::HistoryStore>(ho);
  PlantViews::Sinks sinks;
  sinks.history = store.get();
  PlantViews views(sinks);

  PlantSettings s;
  s.enabled = true;
  s.host = "127.0.0.1";
  s.port = broker_->port();
  s.username = "historian";
  s.password = "historian-secret";
  // The prefix expands to filters on site/+/status and site/+/+/reading, state and alarm, so the
  // historian hears every station under site.
  s.topics = {"site/+"};
  s.client_id = "acl-historian";
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  // No own station is given, so none is skipped. Log lines may come from the subscriber's own
  // thread, hence the mutex.
  PlantSubscriber sub(s, "", [&](const std::string& l) {
    std::lock_guard lock(lines_mutex);
    lines.push_back(l);
  }, {});
  sub.start();
  // One deadline covers both the connection and the wait for the marker below.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!sub.stats().connected && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(sub.stats().connected) << broker_->log_text();

  // The genuine reading, then pc3's forgeries under pc2, then pc3's own and,
  // last, pc2's marker: once it has arrived, anything before it has too.
  ASSERT_EQ(publish("pc2", "site/pc2/com3/reading", reading(3, "30.5")), 0);
  ASSERT_EQ(publish("pc3", "site/pc2/com3/reading", reading(3, "12345.0")), 0);  // accepted by the broker, dropped
  ASSERT_EQ(publish("pc3", "site/pc2/com4/reading", reading(4, "1")), 0);
  // A forged status: if it got through, the station would show as offline, which the check below
  // rules out.
  ASSERT_EQ(publish("pc3", "site/pc2/status", "offline"), 0);
  EXPECT_NE(publish("", "site/pc2/com5/reading", reading(5, "1")), 0);  // no login: refused outright
  ASSERT_EQ(publish("pc3", "site/pc3/com1/reading", reading(1, "7")), 0);
  ASSERT_EQ(publish("pc2", "site/pc2/com9/reading", reading(9, "9")), 0);

  std::vector<PlantMessage> got;
  auto has_marker = [&] {
    for (const PlantMessage& m : got)
      if (m.station == "site/pc2" && m.port == 9) return true;
    return false;
  };
  // Each pass drains the inbox, feeds the batch to the views (and through them to the store), and
  // keeps it for the checks.
  while (!has_marker() && std::chrono::steady_clock::now() < deadline) {
    auto batch = sub.take();
    views.apply(batch, std::chrono::steady_clock::now());
    got.insert(got.end(), batch.begin(), batch.end());
    if (!has_marker()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(has_marker()) << broker_->log_text();
  // Both are stopped before the historian's file is read.
  sub.stop();
  store->stop();

  // What the historian heard: pc2's two readings and pc3's own, nothing else.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(views.station_offline("site/pc2"));
  const auto rows = stored_rows(store->path());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].station, "site/pc2");
  EXPECT_EQ(rows[0].port, 3);
  // 30.5, not 12345, so the forged reading on the same port was not merged into pc2's minute.
  EXPECT_DOUBLE_EQ(rows[0].flow_max, 30.5);
  EXPECT_EQ(rows[1].station, "site/pc2");
  EXPECT_EQ(rows[1].port, 9);
  EXPECT_EQ(rows[2].station, "site/pc3");
  EXPECT_EQ(rows[2].port, 1);
}

}  // namespace
}  // namespace tgf
