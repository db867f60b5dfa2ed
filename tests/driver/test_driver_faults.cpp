// A device that goes away and comes back, closing under traffic, many ports.
#include <random>
#include <thread>

#include "driver_fixture.h"

namespace tgftest {
namespace {

using ::testing::ElementsAreArray;

TEST_F(DriverTest, VanishedDeviceIsParkedWithoutSpinningAndResumesWithItsSettings) {
  add_meter(meter(3));
  open_port(3, 9, 0x03);  // 2400 baud, to be found again after the return
  request(3);
  ASSERT_THAT(next_block(3, 1), ElementsAreArray(sample_reply()));
  const pid_t watcher = recorder.watcher_tid();
  ASSERT_NE(watcher, 0);

  sim_->vanish(3, 0ms);  // until come_back
  char buf[16];
  int r = 0;
  for (int i = 0; i < 200 && (r = pcomm_read(3, buf, sizeof buf)) != PCOMM_E_GONE; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(r, PCOMM_E_GONE);
  EXPECT_EQ(pcomm_write(3, buf, 1), PCOMM_E_GONE);
  EXPECT_NE(std::string(pcomm_last_error()).find("com3"), std::string::npos) << pcomm_last_error();

  // The outage: the watcher only looks for the device now and then.
  const auto cpu0 = thread_cpu(watcher);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(1500ms);
  const auto busy = thread_cpu(watcher) - cpu0;
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  EXPECT_LT(busy * 20, wall) << "watcher used " << busy.count() << " ms of CPU in " << wall.count() << " ms";
  EXPECT_EQ(recorder.calls(3), 1);

  sim_->come_back(3);
  const char address = 1;
  int w = 0;
  for (int i = 0; i < 300 && (w = pcomm_write(3, &address, 1)) != 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(w, 1) << pcomm_last_error();
  EXPECT_THAT(next_block(3, 2), ElementsAreArray(sample_reply()));
  EXPECT_EQ(sim_->stats(3).line_baud, 2400u) << "line settings not applied again";
}

TEST_F(DriverTest, MeterThatKeepsVanishingNeverStopsTheOtherPorts) {
  auto flaky = meter(5);
  flaky.fault = tgfsim::Fault::vanish;
  flaky.vanish_after_ms = 150;
  flaky.vanish_for_ms = 150;
  add_meter(flaky);
  add_meter(meter(6));
  open_port(5);
  open_port(6);
  for (int i = 1; i <= 10; ++i) {
    request(6);
    EXPECT_THAT(next_block(6, i), ElementsAreArray(sample_reply()));
    const char address = 1;
    if (pcomm_write(5, &address, 1) == 1 && recorder.calls(5) > 0) read_now(5);
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_GE(sim_->stats(5).comebacks, 1u);
}

// A callback that takes its time, so that closes land while it runs.
void slow_callback(int port) {
  std::this_thread::sleep_for(3ms);
  recorder.note(port);
}

// Every close must leave no callback behind, also when a reply is landing
// or its callback is running at that very moment.
TEST_F(DriverTest, NoCallbackAfterCloseReturnsEvenWhenARaceWithAReply) {
  add_meter(meter(3));
  // Another open port keeps the watcher running: the close must wait for a
  // callback in progress, not merely for the thread to end.
  add_meter(meter(4));
  open_port(4);
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> wait_us(0, 9000);
  for (int round = 0; round < 40; ++round) {
    recorder.closed[3] = false;
    ASSERT_EQ(pcomm_open(3), 0) << pcomm_last_error();
    open_.insert(3);
    ASSERT_EQ(pcomm_set_receive_callback(3, slow_callback, 1), 0);
    request(3);
    std::this_thread::sleep_for(std::chrono::microseconds{wait_us(rng)});
    close_port(3);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.after_close.load(), 0);
  EXPECT_GT(recorder.calls(3), 0) << "no round got its reply: the race was never run";
}

void close_inside(int port) {
  recorder.note(port);
  pcomm_close(port);
}

TEST_F(DriverTest, CloseFromInsideTheCallbackEndsNotificationAndThePortOpensAgain) {
  add_meter(meter(3));
  ASSERT_EQ(pcomm_open(3), 0);
  ASSERT_EQ(pcomm_set_receive_callback(3, close_inside, 1), 0);
  request(3);
  ASSERT_TRUE(recorder.wait_calls(3, 1, 2000ms));
  std::this_thread::sleep_for(50ms);
  char buf[8];
  EXPECT_EQ(pcomm_read(3, buf, sizeof buf), PCOMM_E_BADPORT) << "the callback closed it";

  open_port(3);
  request(3);
  EXPECT_THAT(next_block(3, 2), ElementsAreArray(sample_reply()));
}

TEST_F(DriverTest, AllPortNumbersOpenAtOnceAndAnswer) {
  constexpr int ports = 256;
  for (int p = 0; p < ports; ++p) add_meter(meter(p));
  for (int p = 0; p < ports; ++p) open_port(p);
  for (int p = 0; p < ports; ++p) request(p);
  for (int p = 0; p < ports; ++p) {
    ASSERT_TRUE(recorder.wait_calls(p, 1, 5000ms)) << "com" << p;
    EXPECT_THAT(read_now(p), ElementsAreArray(sample_reply())) << "com" << p;
  }
  for (int p = 0; p < ports; ++p) EXPECT_EQ(recorder.calls(p), 1) << "com" << p;
}

}  // namespace
}  // namespace tgftest
