// A device that goes away and comes back, closing under traffic, many ports.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <future>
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
  // Present longer than the driver's wait between reopen attempts, so that
  // every return can be met; away long enough to be noticed.
  flaky.vanish_after_ms = 400;
  flaky.vanish_for_ms = 150;
  add_meter(flaky);
  add_meter(meter(6));
  open_port(5);
  open_port(6);
  // The steady port answers every request while the other comes and goes; the
  // flaky one answers through the driver again after each of two returns.
  std::set<uint64_t> answered_after;  // the meter's comeback count when it answered
  const char address = 1;
  const auto until = Clock::now() + 30s;
  int round = 0;
  while (answered_after.size() < 2 && Clock::now() < until) {
    request(6);
    EXPECT_THAT(next_block(6, ++round), ElementsAreArray(sample_reply())) << "round " << round;
    const uint64_t comebacks = sim_->stats(5).comebacks;
    const int calls = recorder.calls(5);
    if (comebacks >= 1 && pcomm_write(5, &address, 1) == 1) {
      recorder.wait_calls(5, calls + 1, 300ms);
      // A reply to a request written after a return: the port works again.
      if (read_now(5) == sample_reply()) answered_after.insert(comebacks);
    } else if (recorder.calls(5) > calls) {
      read_now(5);
    }
    std::this_thread::sleep_for(20ms);  // a pace, not a wait for anything
  }
  EXPECT_GE(answered_after.size(), 2u) << "com5 answered after " << answered_after.size()
                                        << " of its returns; it came back " << sim_->stats(5).comebacks
                                        << " times";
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

std::atomic<bool> closed_inside{false};

// Closes the last port, then opens it again a little later, all inside the
// callback: meanwhile the watcher counts as stopping.
void close_and_reopen_inside(int port) {
  recorder.note(port);
  pcomm_close(port);
  closed_inside = true;
  std::this_thread::sleep_for(300ms);
  pcomm_open(port);
}

// An open on another thread in that window must not wait for the end of a
// thread that the callback keeps running.
TEST_F(DriverTest, OpenWhileACallbackClosesAndReopensTheLastPortDoesNotHang) {
  add_meter(meter(3));
  add_meter(meter(4));
  closed_inside = false;
  ASSERT_EQ(pcomm_open(3), 0) << pcomm_last_error();
  open_.insert(3);
  ASSERT_EQ(pcomm_set_receive_callback(3, close_and_reopen_inside, 1), 0);
  request(3);
  ASSERT_TRUE(recorder.wait_calls(3, 1, 2000ms));
  for (int i = 0; i < 200 && !closed_inside; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(closed_inside);

  auto opened = std::async(std::launch::async, [] {
    const int r = pcomm_open(4);
    return std::make_pair(r, std::string(pcomm_last_error()));
  });
  if (opened.wait_for(5s) != std::future_status::ready) {
    // The open is stuck for good and holds the driver's thread; nothing after
    // this could run.
    std::fprintf(stderr, "pcomm_open(4) hangs while the callback reopened com3\n");
    std::abort();
  }
  const auto [code, why] = opened.get();
  ASSERT_EQ(code, 0) << why;
  open_.insert(4);
  ASSERT_EQ(pcomm_set_receive_callback(4, record_callback, 1), 0);
  request(4);
  EXPECT_THAT(next_block(4, 1), ElementsAreArray(sample_reply()));
}

// Sandboxes (seccomp in containers and snaps) refuse a system call they do
// not know with EPERM rather than ENOSYS. Refuses the watcher's fine-grained
// wait that way, for every thread of the process.
bool refuse_fine_wait() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_epoll_pwait2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog) == 0;
}

class SandboxTest : public DriverTest {
 protected:
  // Runs in a fresh process of its own (the filter cannot be undone): the
  // port still answers, and a parked port leaves the watcher idle.
  void parked_port_under_the_filter() {
    int verdict = 0;
    if (!refuse_fine_wait()) {
      std::fprintf(stderr, "cannot install the seccomp filter\n");
      verdict = 3;
    } else {
      add_meter(meter(3));
      open_port(3);
      request(3);
      if (next_block(3, 1) != sample_reply()) {
        std::fprintf(stderr, "no reply under the filter\n");
        verdict = 4;
      } else {
        const pid_t watcher = recorder.watcher_tid();
        sim_->vanish(3, 0ms);
        char buf[8];
        for (int i = 0; i < 200 && pcomm_read(3, buf, sizeof buf) != PCOMM_E_GONE; ++i) std::this_thread::sleep_for(5ms);
        const auto cpu0 = thread_cpu(watcher);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(1000ms);
        const auto busy = thread_cpu(watcher) - cpu0;
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        if (busy * 10 >= wall) {
          std::fprintf(stderr, "watcher used %lld ms of CPU in %lld ms\n", static_cast<long long>(busy.count()),
                       static_cast<long long>(wall.count()));
          verdict = 5;
        }
      }
    }
    pcomm_close(3);
    sim_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::fflush(stderr);
    _exit(verdict);
  }
};

TEST_F(SandboxTest, WatcherFallsBackWhenTheFineWaitIsRefusedAndDoesNotSpin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(parked_port_under_the_filter(), ::testing::ExitedWithCode(0), "");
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
