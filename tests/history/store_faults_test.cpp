// The history file failing under the store: a directory in its place, a
// damaged file, a full disk. Each gives one log line; the listener's calls
// and the queries go on; the rows reach the file once it can take them.
#include <fstream>
#include <iterator>

#include "history_db.h"
#include "history_fixture.h"

namespace tgf::history::testing {
namespace {

namespace fs = std::filesystem;

using StoreFaultTest = HistoryFixture;

std::size_t file_row_count(const std::string& path, int port) {
  HistoryDb db(path, HistoryDb::Mode::read);
  return db.minutes(port, 0, std::int64_t{1} << 40).size();
}

TEST_F(StoreFaultTest, ADirectoryInTheFilesPlaceIsLoggedOnceAndRetriedLater) {
  fs::create_directory(db_path());
  start();
  for (int s = 0; s < 90; ++s) reading(4, kBase + s, 1.5, 1.0 + s);
  set_now(kBase + 65);
  store_->flush();
  set_now(kBase + 70);
  store_->flush();  // before the retry is due: no second line
  auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(db_path()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("重试"), std::string::npos) << lines[0];

  // The minute that could not be written is still shown.
  ASSERT_EQ(store_->minutes(4, kBase, kBase + 3600).size(), 2u);
  EXPECT_EQ(store_->minutes(4, kBase, kBase + 60)[0].replies, 60);

  fs::remove(db_path());
  set_now(kBase + 125);
  store_->flush();
  lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("已恢复"), std::string::npos) << lines[1];
  EXPECT_EQ(file_row_count(db_path(), 4), 2u);
}

TEST_F(StoreFaultTest, ADamagedFileIsMovedAsideUntouchedAndANewOneStarted) {
  const std::string garbage(8192, '\x5a');
  {
    std::ofstream f(db_path(), std::ios::binary);
    f << "SQLite format 3" << garbage;  // a header that lies, pages that are noise
  }
  start();
  reading(8, kBase + 1, 2.0, 3.0);
  set_now(kBase + 65);
  store_->flush();

  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("改名"), std::string::npos) << lines[0];
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(folder_))
    if (e.path().filename().string().find(".damaged-") != std::string::npos &&
        e.path().extension() != ".db-wal")
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream f(aside[0], std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "SQLite format 3" + garbage);
  EXPECT_EQ(file_row_count(db_path(), 8), 1u);
}

TEST_F(StoreFaultTest, AFileDeletedWhileRunningIsStartedAgainNotWrittenIntoTheVoid) {
  start();
  reading(6, kBase + 1, 1.0, 1.0);
  set_now(kBase + 65);
  store_->flush();
  ASSERT_EQ(file_row_count(db_path(), 6), 1u);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path() + suffix);

  reading(6, kBase + 70, 1.0, 2.0);
  set_now(kBase + 125);
  store_->flush();
  ASSERT_TRUE(fs::exists(db_path()));
  EXPECT_EQ(file_row_count(db_path(), 6), 1u);  // the new minute, in the new file
  ASSERT_EQ(log().size(), 1u);
  EXPECT_NE(log()[0].find("新建"), std::string::npos) << log()[0];
}

TEST_F(StoreFaultTest, AFullDiskKeepsTheRowsInMemoryAndLogsOnce) {
  HistoryOptions o = options();
  o.max_db_bytes = 64 * 1024;  // the file cannot grow past 16 pages
  start(o);
  for (int minute = 0; minute < 20; ++minute)
    for (int port = 0; port < 256; ++port) reading(port, kBase + minute * 60 + 1, port * 0.5, 1000.0 + minute);
  for (int step = 0; step < 5; ++step) {
    set_now(kBase + 20 * 60 + 5 + step * 40);  // past the retry time at least once
    store_->flush();
  }
  const auto lines = log();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_NE(lines[0].find("full"), std::string::npos) << lines[0];
  for (const auto& l : lines) EXPECT_EQ(l.find("已恢复"), std::string::npos) << l;
  EXPECT_EQ(lines.size(), 1u) << "one line for the whole failing stretch";

  // Everything is still there to see; the calls go on.
  EXPECT_EQ(store_->minutes(255, kBase, kBase + 3600).size(), 20u);
  reading(1, kBase + 20 * 60 + 30, 1.0, 1.0);
  store_->flush();
  store_->stop();  // the last try fails too: one line more, naming what was not written
  ASSERT_EQ(log().size(), 2u);
  EXPECT_NE(log().back().find("未能写入"), std::string::npos) << log().back();
}

}  // namespace
}  // namespace tgf::history::testing
