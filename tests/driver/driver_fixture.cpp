/*
 * Provides the shared Recorder that the driver's receive callback feeds, and the DriverTest
 * fixture that gives each test a private temporary port folder with a simulator behind it. A test
 * adds meters, opens ports through open_port (which registers record_callback), sends the address
 * byte with request, then next_block waits on the recorder's count for that port and reads what
 * arrived. Recorder is one global, reset in every SetUp, so counts start from zero in each test.
 * TearDown closes every port still listed in open_, then drops the simulator, then removes the
 * folder.
 */
#include "driver_fixture.h"

#include <fstream>
#include <filesystem>
#include <sstream>
#include <thread>

namespace tgftest {

// A single global, because the callback is a plain function that receives only the port number.
Recorder recorder;

void record_callback(int port) { recorder.note(port); }

void Recorder::reset() {
  std::lock_guard lk(mu_);
  calls_.fill(0);
  tid_ = 0;
  // closed and after_close are atomics, so note reads and bumps them without the mutex.
  for (auto& c : closed) c = false;
  after_close = 0;
}

void Recorder::note(int port) {
  if (closed[static_cast<size_t>(port)]) ++after_close;
  std::lock_guard lk(mu_);
  ++calls_[static_cast<size_t>(port)];
  last_[static_cast<size_t>(port)] = Clock::now();
  // Keeps the kernel thread id of whichever thread delivered the callback, so a test can pass it
  // to thread_cpu.
  tid_ = static_cast<pid_t>(syscall(SYS_gettid));
  cv_.notify_all();
}

int Recorder::calls(int port) {
  std::lock_guard lk(mu_);
  return calls_[static_cast<size_t>(port)];
}

bool Recorder::wait_calls(int port, int n, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // The predicate guards against spurious wakeups; counts are cumulative since reset, so n means
  // the n-th callback, and false means the timeout passed first.
  return cv_.wait_for(lk, timeout, [&] { return calls_[static_cast<size_t>(port)] >= n; });
}

pid_t Recorder::watcher_tid() {
  std::lock_guard lk(mu_);
  return tid_;
}

Clock::time_point Recorder::last_call(int port) {
  std::lock_guard lk(mu_);
  return last_[static_cast<size_t>(port)];
}

std::chrono::milliseconds thread_cpu(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which sits in parentheses and may hold blanks.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields 14 and 15 are user and system time in clock ticks; the loop stops after 15 or when the
  // text runs out, leaving zeros.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  const long hz = sysconf(_SC_CLK_TCK);
  // Ticks to milliseconds, multiplied before dividing: 250 ticks at 100 per second gives 2500 ms.
  return std::chrono::milliseconds{(utime + stime) * 1000 / hz};
}

void DriverTest::SetUp() {
  char tmpl[] = "/tmp/tgfdrv-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  setenv("TGFMON_PORTS", dir_.c_str(), 1);
  setenv("TGFMON_PORT_DEFAULTS", "0", 1);
  recorder.reset();
  sim_ = std::make_unique<tgfsim::Simulator>(dir_);
}

void DriverTest::TearDown() {
  for (int p : open_) pcomm_close(p);
  open_.clear();
  sim_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void DriverTest::add_meter(const tgfsim::MeterConfig& m) {
  sim_->add(m);
  if (!started_) {
    sim_->start();
    started_ = true;
  }
}

void DriverTest::open_port(int port, int baud_code, int mode) {
  ASSERT_EQ(pcomm_open(port), 0) << pcomm_last_error();
  // Recorded as soon as the open succeeds, so a failing ASSERT below still gets the port closed in
  // TearDown.
  open_.insert(port);
  ASSERT_EQ(pcomm_set_line(port, baud_code, mode), 0) << pcomm_last_error();
  ASSERT_EQ(pcomm_set_receive_callback(port, record_callback, 1), 0);
  ASSERT_EQ(pcomm_set_timeouts(port, 500, 100), 0);
}

void DriverTest::close_port(int port) {
  EXPECT_EQ(pcomm_close(port), 0);
  // Set only after pcomm_close returns: any callback that arrives later counts in after_close.
  recorder.closed[static_cast<size_t>(port)] = true;
  open_.erase(port);
}

void DriverTest::request(int port) {
  // Address 1 matches the address that meter() gives every simulated meter.
  const char address = 1;
  ASSERT_EQ(pcomm_write(port, &address, 1), 1) << pcomm_last_error();
  EXPECT_EQ(pcomm_flush(port, 1), 0);
}

std::vector<uint8_t> DriverTest::read_now(int port) {
  char buf[128];
  const int n = pcomm_read(port, buf, sizeof buf);
  pcomm_flush(port, 0);
  // Both an empty read and an error come back as an empty vector.
  if (n <= 0) return {};
  return {buf, buf + n};
}

std::vector<uint8_t> DriverTest::next_block(int port, int n, std::chrono::milliseconds timeout) {
  // With n = 2 this waits for the port's second callback since reset, not two more.
  if (!recorder.wait_calls(port, n, timeout)) {
    ADD_FAILURE() << "no callback number " << n << " for com" << port;
    return {};
  }
  return read_now(port);
}

tgfsim::MeterConfig meter(int port) {
  tgfsim::MeterConfig m;
  m.port = port;
  m.address = 1;
  m.fixed_reply = sample_reply();
  return m;
}

const std::vector<uint8_t>& sample_reply() {
  // Static so the returned reference stays valid for the whole run.
  static const std::vector<uint8_t> reply{0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xD2, 0x04};
  return reply;
}

}  // namespace tgftest
