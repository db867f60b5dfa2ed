// driver_fixture.h - a private port folder with simulated meters, and a
// recorder for the driver's callbacks.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pcomm.h"
#include "sim.h"

namespace tgftest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the driver's callbacks did, per port. Filled on the watcher thread.
class Recorder {
 public:
  void reset();
  void note(int port);
  int calls(int port);
  // Waits until the port has seen at least `n` calls.
  bool wait_calls(int port, int n, std::chrono::milliseconds timeout);
  pid_t watcher_tid();
  Clock::time_point last_call(int port);

  // Set after pcomm_close returns; a callback that finds it set came too late.
  std::array<std::atomic<bool>, 256> closed{};
  std::atomic<int> after_close{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::array<int, 256> calls_{};
  std::array<Clock::time_point, 256> last_{};
  pid_t tid_ = 0;
};

extern Recorder recorder;
void record_callback(int port);

// CPU time (user + system) a thread of this process has used.
std::chrono::milliseconds thread_cpu(pid_t tid);

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds a meter to the simulator (started on first use).
  void add_meter(const tgfsim::MeterConfig& m);
  // Opens and configures a port as the program does.
  void open_port(int port, int baud_code = 12, int mode = 0x03);
  void close_port(int port);
  // Writes the address byte 01.
  void request(int port);
  // Waits for the n-th callback of the port, then reads what it announced.
  std::vector<uint8_t> next_block(int port, int n, std::chrono::milliseconds timeout = 2000ms);
  std::vector<uint8_t> read_now(int port);

  std::string dir_;
  std::unique_ptr<tgfsim::Simulator> sim_;
  std::set<int> open_;
  bool started_ = false;
};

tgfsim::MeterConfig meter(int port);
const std::vector<uint8_t>& sample_reply();

}  // namespace tgftest
