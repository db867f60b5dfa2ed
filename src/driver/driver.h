// driver.h - the port table and the one watcher thread behind the C API.
//
// Locking: one mutex guards the table, every port's state and the watcher's
// life. Reads and flushes (of the port's own queue of blocks), fetching the
// epoll set's events (by the watcher or a write) with the non-blocking reads
// off the line they call for, and state changes run under it;
// a write waits for the line without it, holding only its port's write lock
// and its own reference to the descriptor, so a port that closes or vanishes
// meanwhile cannot hand its descriptor number to someone else mid-write.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device.h"
#include "line.h"
#include "pcomm.h"
#include "port_map.h"

namespace pcomm {

using Clock = std::chrono::steady_clock;

// Owns one descriptor; closed when the last user lets go.
struct Descriptor {
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;
};

struct Port {
  int number = -1;
  PortPath path;
  std::shared_ptr<const Descriptor> fd;  // null while the device is away
  DeviceInfo info;
  LineSettings line;
  int total_ms = 500;
  int interval_ms = 100;
  std::chrono::microseconds gap{0};
  pcomm_callback callback = nullptr;
  bool notify = false;
  // The watcher takes bytes off the line as they come and cuts them into
  // blocks at each quiet gap, so that a late reader still finds every reply
  // apart: the cut never waits for the reader.
  std::vector<uint8_t> arriving;  // the block still arriving
  Clock::time_point last_growth;
  std::deque<std::vector<uint8_t>> blocks;  // complete blocks, oldest first
  size_t queued_bytes = 0;  // the sum of the blocks' sizes
  size_t front_taken = 0;   // bytes of the front block already read (flush 0 drops its rest)
  bool announced = false;   // the front block was announced and is not used up yet
  Clock::time_point retry_at;
  uint64_t key = 0;  // epoll key of the current descriptor
  std::mutex write_mu;

  void update_gap() { gap = frame_gap(line, interval_ms, info.burst_floor); }
  void clear_input();
  // Ends the arriving block; the oldest unannounced blocks go past the bound.
  void finish_block();
  // Gives up the front block (read to its end, or its rest flushed).
  void drop_front();
  // A complete block waits that the callback has not been told of.
  bool due() const { return !announced && !blocks.empty() && notify && callback != nullptr; }
};

class Driver {
 public:
  static Driver& instance();
  ~Driver();

  int open(int port);
  int set_line(int port, int baud_code, int mode);
  int set_callback(int port, pcomm_callback cb, int arg);
  int set_timeouts(int port, int total_ms, int interval_ms);
  int read(int port, char* buf, int size);
  int write(int port, const char* buf, int count);
  int flush(int port, int selector);
  int close(int port);
  int status(int port);

 private:
  int open_port(int port);
  Driver() = default;

  using Lock = std::unique_lock<std::mutex>;
  std::shared_ptr<Port> find(int port, int* code);
  bool on_watcher() const { return std::this_thread::get_id() == watcher_id_; }
  void wake();
  void wait_callback_done(Lock& lk, int port);
  int ensure_watcher(Lock& lk);
  void stop_watcher(Lock& lk);
  void join_watcher(Lock& lk);  // joins the thread, then marks it stopped
  void watch(Port& p);
  void park(Port& p, Clock::time_point now);
  // The number of the open port other than `self` that has the device, or -1.
  int holder(dev_t rdev, const Port* self) const;
  void try_reopen(Port& p, Clock::time_point now);

  // watcher.cpp
  void run();
  Clock::time_point next_deadline() const;
  void on_event(uint64_t key, uint32_t events, Clock::time_point now);
  // Takes what waits on the line into the arriving block; false when the
  // device has gone (the port is parked then).
  bool drain(Port& p, Clock::time_point now);
  void check_quiet(Clock::time_point now, std::vector<std::shared_ptr<Port>>& due);
  // Takes the bytes of every descriptor that is readable now; true when any
  // port had bytes. Under the lock, from any thread.
  bool take_ready(Clock::time_point now);
  void deliver(Lock& lk, std::vector<std::shared_ptr<Port>>& due);

  enum class State { stopped, running, stopping };

  std::mutex mu_;
  std::condition_variable cv_;
  std::array<std::shared_ptr<Port>, 256> ports_{};
  int open_count_ = 0;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::thread::id watcher_id_{};
  State state_ = State::stopped;
  bool stop_ = false;
  bool joining_ = false;
  int calling_ = -1;  // port whose callback runs right now
  uint64_t next_key_ = 1;
  // The watcher's next look when it waits for the set, min() while it runs.
  Clock::time_point sleeping_until_ = Clock::time_point::min();
  bool limit_raised_ = false;
};

constexpr uint64_t wake_key = 0;
// A block that never pauses is cut here; unread blocks beyond this many bytes
// a port lose their oldest (the kernel's own tty buffer holds as much).
constexpr size_t max_block = 4096;
constexpr size_t max_queued = 4096;
constexpr std::chrono::milliseconds retry_interval{300};
// How long the watcher rests after a wake that took bytes (see run()).
constexpr std::chrono::microseconds batch_rest{1000};

}  // namespace pcomm
