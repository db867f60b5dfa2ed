// Framing: one callback and one read per reply, however the bytes arrive.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <iostream>
#include <thread>

#include "driver_fixture.h"

namespace tgftest {
namespace {

using ::testing::ElementsAreArray;

struct PacedCase {
  int baud;
  int baud_code;
};
void PrintTo(const PacedCase& c, std::ostream* os) { *os << c.baud << " baud"; }

class PacedReplyTest : public DriverTest, public ::testing::WithParamInterface<PacedCase> {};

// The meter sends byte by byte at the line's own speed, so the reply takes
// several character times; the driver must still announce it once, whole.
TEST_P(PacedReplyTest, ArrivesAsOneBlock) {
  const auto c = GetParam();
  auto m = meter(3);
  m.pace_baud = c.baud;
  add_meter(m);
  open_port(3, c.baud_code, 0x03);

  // Room the driver leaves inside a reply: its gap minus one character time.
  const auto gap = std::chrono::microseconds{35LL * 1000000 / c.baud};
  const auto slack = gap - std::chrono::microseconds{10LL * 1000000 / c.baud};
  int whole = 0;
  int split = 0;
  for (uint64_t sent = 1; sent <= 24 && whole < 6; ++sent) {
    const int before = recorder.calls(3);
    request(3);
    const auto block = next_block(3, before + 1);
    for (int i = 0; i < 200 && sim_->stats(3).replies < sent; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(3 * gap);
    const bool one_call = recorder.calls(3) == before + 1;
    if (sim_->stats(3).last_reply_late >= slack) {
      // The simulator itself fell behind its pacing (a busy machine) and may
      // really have left a gap; such a sample proves nothing either way.
      std::this_thread::sleep_for(100ms);
      read_now(3);
      continue;
    }
    if (block == sample_reply() && one_call) {
      ++whole;
    } else {
      // A pseudo-terminal hands bytes over through a kernel worker, which a
      // loaded machine may delay past the gap once in a while; a receiver
      // that splits replies does it every time.
      ++split;
      std::cerr << "reply " << sent << " arrived as " << block.size() << " bytes in "
                << recorder.calls(3) - before << " callbacks\n";
      std::this_thread::sleep_for(100ms);
      read_now(3);
    }
  }
  EXPECT_GE(whole, 6) << "too few replies were paced on time to judge";
  EXPECT_LE(split, 1);
}

INSTANTIATE_TEST_SUITE_P(Baud, PacedReplyTest, ::testing::Values(PacedCase{2400, 9}, PacedCase{1200, 7}),
                         [](const auto& info) { return std::to_string(info.param.baud); });

TEST_F(DriverTest, NoSecondCallbackBeforeTheReadAndEachReplyIsReadAlone) {
  add_meter(meter(3));
  open_port(3);
  request(3);
  ASSERT_TRUE(recorder.wait_calls(3, 1, 2000ms));
  // A second reply arrives while the first is still unread.
  request(3);
  for (int i = 0; i < 100 && sim_->stats(3).replies < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(sim_->stats(3).replies, 2u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.calls(3), 1);

  // The read hands out the first reply alone; the second is announced next.
  EXPECT_THAT(read_now(3), ElementsAreArray(sample_reply()));
  EXPECT_THAT(next_block(3, 2), ElementsAreArray(sample_reply()));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.calls(3), 2);
}

struct LateCase {
  const char* name;
  int read_size;  // what each read asks for; less than a reply reads it in parts
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateReaderTest : public DriverTest, public ::testing::WithParamInterface<LateCase> {};

// The reader is held up for several request periods while the meter keeps
// answering, each request spaced wider than the frame gap. Every reply must
// still come as a block of its own, one callback each, never glued to the
// replies that came after it.
TEST_P(LateReaderTest, EveryReplyStaysItsOwnBlock) {
  const auto c = GetParam();
  add_meter(meter(3));
  open_port(3);
  constexpr int replies = 6;
  for (int i = 1; i <= replies; ++i) {
    request(3);
    for (int w = 0; w < 400 && sim_->stats(3).replies < static_cast<uint64_t>(i); ++w) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(sim_->stats(3).replies, static_cast<uint64_t>(i));
    std::this_thread::sleep_for(50ms);  // many frame gaps at 9600 baud
  }
  EXPECT_EQ(recorder.calls(3), 1) << "a second call came before the first block was read";

  std::vector<size_t> sizes;
  size_t total = 0;
  for (int call = 1; total < replies * sample_reply().size(); ++call) {
    ASSERT_TRUE(recorder.wait_calls(3, call, 2000ms)) << "call " << call << " after " << total << " bytes";
    // Reads in parts: a short one ends the block, and none may run past it.
    std::vector<uint8_t> block;
    char buf[64];
    int n;
    do {
      n = pcomm_read(3, buf, c.read_size);
      if (n > 0) block.insert(block.end(), buf, buf + n);
    } while (n == c.read_size);
    ASSERT_FALSE(block.empty()) << "call " << call << " announced nothing";
    EXPECT_EQ(pcomm_flush(3, 0), 0);
    ASSERT_EQ(block.size() % sample_reply().size(), 0u) << "call " << call << ": a reply cut apart";
    for (size_t at = 0; at < block.size(); at += sample_reply().size()) {
      EXPECT_TRUE(std::equal(sample_reply().begin(), sample_reply().end(), block.begin() + static_cast<long>(at)));
    }
    sizes.push_back(block.size());
    total += block.size();
  }
  // Each request went out after the reply before it had come, so every reply
  // is its own block even when the watcher itself was kept off the processor.
  const size_t glued = replies - sizes.size();  // replies that came inside another's block
  EXPECT_EQ(glued, 0u) << ::testing::PrintToString(sizes);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.calls(3), static_cast<int>(sizes.size()));
  EXPECT_EQ(read_now(3).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Replies, LateReaderTest,
                         ::testing::Values(LateCase{"whole", 64}, LateCase{"read_in_parts", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds the watcher inside a callback until released, as a watcher kept off
// the processor would be.
std::mutex g_stall_mu;
std::condition_variable g_stall_cv;
bool g_stalled = false, g_released = false;
void stalling_callback(int) {
  std::unique_lock lk(g_stall_mu);
  g_stalled = true;
  g_stall_cv.notify_all();
  g_stall_cv.wait(lk, [] { return g_released; });
}

// The watcher cannot see the quiet gap between two replies while it is held
// up; the second request marks the boundary instead, since nothing that came
// before it can be its answer.
TEST_F(DriverTest, ARequestEndsTheBlockBeforeItWhileTheWatcherIsHeldUp) {
  add_meter(meter(3));
  add_meter(meter(4));
  open_port(3);
  open_port(4);
  g_stalled = g_released = false;
  ASSERT_EQ(pcomm_set_receive_callback(4, stalling_callback, 1), 0);
  request(4);
  {
    std::unique_lock lk(g_stall_mu);
    ASSERT_TRUE(g_stall_cv.wait_for(lk, 2000ms, [] { return g_stalled; })) << "the watcher never called port 4 back";
  }
  for (uint64_t i = 1; i <= 2; ++i) {
    request(3);
    for (int w = 0; w < 400 && sim_->stats(3).replies < i; ++w) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(sim_->stats(3).replies, i);
    std::this_thread::sleep_for(30ms);  // the reply lies whole in the line's buffer, unread
  }
  {
    std::lock_guard lk(g_stall_mu);
    g_released = true;
  }
  g_stall_cv.notify_all();
  EXPECT_THAT(next_block(3, 1), ElementsAreArray(sample_reply()));
  EXPECT_THAT(next_block(3, 2), ElementsAreArray(sample_reply()));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.calls(3), 2);
}

// A write looks at every port's descriptor and may take another port's
// bytes before the watcher does: that block still ends at its gap and is
// announced whole, with nothing else on the lines to wake the watcher.
TEST_F(DriverTest, BytesTakenByAWriteToAnotherPortAreStillAnnouncedWhole) {
  auto quiet = meter(3);
  quiet.fault = tgfsim::Fault::silent;
  add_meter(quiet);
  add_meter(meter(4));
  open_port(3);
  open_port(4);
  for (int i = 1; i <= 20; ++i) {
    const std::vector<uint8_t> noise(5, static_cast<uint8_t>(0xA0 + i));
    const auto before = sim_->stats(4).noise_bytes;
    sim_->inject(4, noise);
    // Writes to the silent port while the bytes come and after: their looks
    // often find the bytes first.
    for (const auto until = Clock::now() + 20ms; Clock::now() < until && sim_->stats(4).noise_bytes == before;)
      request(3);
    for (int k = 0; k < 20; ++k) {
      request(3);
      std::this_thread::sleep_for(250us);
    }
    EXPECT_THAT(next_block(4, i, 1000ms), ElementsAreArray(noise)) << "round " << i;
  }
  EXPECT_EQ(recorder.calls(3), 0);
}

// Blocks nobody reads are kept up to a bound: the newest stay, and so does
// the block the application was told of.
TEST_F(DriverTest, UnreadBlocksAreBoundedAndTheNewestKept) {
  add_meter(meter(3));
  open_port(3);
  constexpr int bursts = 50;
  constexpr size_t burst = 100;
  for (int i = 0; i < bursts; ++i) {
    sim_->inject(3, std::vector<uint8_t>(burst, static_cast<uint8_t>(i)));
    for (int w = 0; w < 400 && sim_->stats(3).noise_bytes < (i + 1) * burst; ++w) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(sim_->stats(3).noise_bytes, bursts * burst);
  std::vector<uint8_t> all;
  std::vector<int> sizes;
  // Until the newest burst is read; a loaded machine may be slow to call.
  for (int call = 1; (all.empty() || all.back() != bursts - 1) && recorder.wait_calls(3, call, 3000ms); ++call) {
    char buf[8192];
    const int n = pcomm_read(3, buf, sizeof buf);
    ASSERT_GT(n, 0) << "call " << call << " announced nothing";
    sizes.push_back(n);
    all.insert(all.end(), buf, buf + n);
  }
  const auto blocks = ::testing::PrintToString(sizes);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), 0) << "the announced block was dropped; blocks " << blocks;
  EXPECT_EQ(all.back(), bursts - 1) << "the newest block was dropped; blocks " << blocks;
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end())) << "blocks out of order";
  for (int i = 0; i < bursts; ++i) EXPECT_LE(std::count(all.begin(), all.end(), i), static_cast<long>(burst)) << i;
  EXPECT_LE(all.size(), 4096u) << blocks;
  EXPECT_LT(all.size(), bursts * burst);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_now(3).size(), 0u);
}

TEST_F(DriverTest, ASplitReplyWithAPauseLongerThanTheGapGivesTwoBlocks) {
  auto m = meter(3);
  m.fault = tgfsim::Fault::split;
  m.split_pause_ms = 60;  // the gap at 9600 baud is under 4 ms
  add_meter(m);
  open_port(3);
  request(3);
  const auto first = next_block(3, 1);
  const auto second = next_block(3, 2);
  EXPECT_THAT(first, ElementsAreArray(sample_reply().begin(), sample_reply().begin() + 4));
  EXPECT_THAT(second, ElementsAreArray(sample_reply().begin() + 4, sample_reply().end()));
}

TEST_F(DriverTest, LongAndShortRepliesAreDeliveredAsTheyCame) {
  auto m = meter(3);
  m.fault = tgfsim::Fault::long_reply;
  m.long_extra = 3;
  add_meter(m);
  auto s = meter(4);
  s.fault = tgfsim::Fault::short_reply;
  add_meter(s);
  open_port(3);
  open_port(4);
  request(3);
  request(4);
  const auto long_block = next_block(3, 1);
  ASSERT_EQ(long_block.size(), 11u);
  EXPECT_EQ(long_block, sim_->stats(3).last_reply);
  EXPECT_THAT(next_block(4, 1), ElementsAreArray(sample_reply().begin(), sample_reply().begin() + 7));
}

TEST_F(DriverTest, UnsolicitedNoiseIsItsOwnBlockAndDoesNotSpoilTheNextReply) {
  add_meter(meter(3));
  open_port(3);
  sim_->inject(3, {0xAA, 0x55, 0x0F});
  EXPECT_THAT(next_block(3, 1), ElementsAreArray({0xAA, 0x55, 0x0F}));

  // A burst longer than one read: the read takes 128 bytes, the flush after
  // it drops the rest of that burst, and nothing of it is announced again.
  std::vector<uint8_t> burst(300);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i * 7 + 3);
  sim_->inject(3, burst);
  const auto head = next_block(3, 2);
  EXPECT_THAT(head, ElementsAreArray(burst.begin(), burst.begin() + 128));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.calls(3), 2);

  request(3);
  EXPECT_THAT(next_block(3, 3), ElementsAreArray(sample_reply()));
}

// Reads that leave the announced block unfinished (nothing asked for, or only
// its head) must not get it announced a second time.
TEST_F(DriverTest, AnUnfinishedReadDoesNotAnnounceTheRestAgain) {
  add_meter(meter(3));
  open_port(3);
  request(3);
  ASSERT_TRUE(recorder.wait_calls(3, 1, 2000ms));
  EXPECT_EQ(pcomm_read(3, nullptr, 0), 0);
  char head[3];
  ASSERT_EQ(pcomm_read(3, head, sizeof head), 3);
  std::this_thread::sleep_for(50ms);  // many gaps
  EXPECT_EQ(recorder.calls(3), 1);

  // The rest is still that block's: a later read gets it, and then the next
  // reply is announced as usual.
  char rest[16];
  ASSERT_EQ(pcomm_read(3, rest, sizeof rest), 5);
  EXPECT_EQ(std::string(rest, 5), std::string(sample_reply().begin() + 3, sample_reply().end()));
  request(3);
  EXPECT_THAT(next_block(3, 2), ElementsAreArray(sample_reply()));
}

// The flush after a read may come late (the reading thread was held up for
// longer than a gap); it still drops only the rest of the block that was read.
TEST_F(DriverTest, ALateFlushDropsOnlyTheRestOfTheBlockThatWasRead) {
  add_meter(meter(3));
  open_port(3);

  // A burst longer than the read: its rest is not announced on its own.
  std::vector<uint8_t> burst(300, 0x5A);
  sim_->inject(3, burst);
  ASSERT_TRUE(recorder.wait_calls(3, 1, 2000ms));
  char buf[128];
  ASSERT_EQ(pcomm_read(3, buf, sizeof buf), 128);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.calls(3), 1) << "the rest of the burst was announced as a block";
  EXPECT_EQ(pcomm_flush(3, 0), 0);
  request(3);
  EXPECT_THAT(next_block(3, 2), ElementsAreArray(sample_reply()));

  // A reply that waited behind the one read is announced before the flush:
  // the flush must keep it.
  const int before = recorder.calls(3);
  request(3);
  ASSERT_TRUE(recorder.wait_calls(3, before + 1, 2000ms));
  request(3);
  for (int i = 0; i < 200 && sim_->stats(3).replies < 3; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(pcomm_read(3, buf, sizeof buf), 8);
  ASSERT_TRUE(recorder.wait_calls(3, before + 2, 2000ms));
  EXPECT_EQ(pcomm_flush(3, 0), 0);
  EXPECT_THAT(read_now(3), ElementsAreArray(sample_reply())) << "the flush dropped the next reply";
}

TEST_F(DriverTest, ArmingAgainDoesNotAnnounceAnUnreadBlockTwice) {
  add_meter(meter(3));
  open_port(3);
  request(3);
  ASSERT_TRUE(recorder.wait_calls(3, 1, 2000ms));
  ASSERT_EQ(pcomm_set_receive_callback(3, record_callback, 1), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.calls(3), 1);
  EXPECT_THAT(read_now(3), ElementsAreArray(sample_reply()));
}

TEST_F(DriverTest, ABlockWaitingWhenTheCallbackIsArmedIsAnnounced) {
  add_meter(meter(3));
  ASSERT_EQ(pcomm_open(3), 0) << pcomm_last_error();
  open_.insert(3);
  request(3);
  for (int i = 0; i < 200 && sim_->stats(3).replies < 1; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(pcomm_set_receive_callback(3, record_callback, 1), 0);
  EXPECT_THAT(next_block(3, 1), ElementsAreArray(sample_reply()));
}

TEST_F(DriverTest, DisarmedPortKeepsItsDataForTheRead) {
  add_meter(meter(3));
  open_port(3);
  ASSERT_EQ(pcomm_set_receive_callback(3, nullptr, 0), 0);
  request(3);
  for (int i = 0; i < 200 && sim_->stats(3).replies < 1; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.calls(3), 0);
  EXPECT_THAT(read_now(3), ElementsAreArray(sample_reply()));
}

}  // namespace
}  // namespace tgftest
