/*
 * Each adding method stores its item under the mutex, noting first whether the feed was empty, and
 * after releasing the lock calls added(), which wakes the face only when the feed goes from empty
 * to holding something. take() swaps everything out under the same lock, so the next add wakes the
 * face again. Port views are merged per port through a bitset, other stations' meters per key, and
 * the status texts and alarms keep only their latest value. Log lines and opened ports stay in
 * order.
 */
#include "station_feed.h"


namespace tgf {

bool FeedBatch::empty() const {
  return opened.empty() && ports.empty() && remote.empty() && lines.empty() && !scan_summary && !totals && !alarms;
}

StationFeed::StationFeed(std::function<void()> wake) : wake_(std::move(wake)) {}

void StationFeed::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

bool StationFeed::empty_locked() const {
  return opened_.empty() && changed_.none() && remote_.empty() && lines_.empty() && !scan_summary_ && !totals_ && !alarms_;
}

void StationFeed::added(bool was_empty) {
  // Called without the lock: the wake posts an event, which may take locks
  // of its own.
  if (!was_empty) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    wake = wake_;
  }
  if (wake) wake();
}

void StationFeed::port_opened(const PortView& v) {
  // Ports outside 0..255 would index past the 256 slots. Opened ports are queued even when the
  // face paints no ports.
  if (v.port < 0 || v.port > 255) return;
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = empty_locked();
    opened_.push_back(v);
  }
  added(was_empty);
}

void StationFeed::port_changed(const PortView& v) {
  if (!wants_ports_ || v.port < 0 || v.port > 255) return;
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = empty_locked();
    // A second change before take() overwrites the first, so only the latest view reaches the
    // face.
    ports_[static_cast<size_t>(v.port)] = v;
    changed_.set(static_cast<size_t>(v.port));
  }
  added(was_empty);
}

void StationFeed::remote_changed(const PortView& v) {
  if (!wants_ports_ || v.station.empty()) return;
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = empty_locked();
    // A plant of twenty stations changes a thousand meters between two takes.
    std::string key = v.station;
    key += '\0';
    key += std::to_string(v.port);
    // The NUL keeps station "A1" port 2 ("A1\0" "2") apart from station "A" port 12 ("A\0" "12").
    // The value stored is the position in remote_, which keeps the first-change order.
    const auto [it, added_now] = remote_index_.try_emplace(std::move(key), remote_.size());
    if (added_now) remote_.push_back(v);
    else remote_[it->second] = v;
  }
  added(was_empty);
}

void StationFeed::line(std::string utf8) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = empty_locked();
    lines_.push_back(std::move(utf8));
  }
  added(was_empty);
}

void StationFeed::scan_summary(std::string utf8) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = empty_locked();
    scan_summary_ = std::move(utf8);
  }
  added(was_empty);
}

void StationFeed::totals(std::string utf8) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = empty_locked();
    totals_ = std::move(utf8);
  }
  added(was_empty);
}

void StationFeed::alarms(AlarmFeed a) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = empty_locked();
    // A raise the face has not seen yet still beeps once.
    if (alarms_ && alarms_->raised) a.raised = true;
    alarms_ = std::move(a);
  }
  added(was_empty);
}

FeedBatch StationFeed::take() {
  FeedBatch b;
  std::lock_guard lock(mutex_);
  b.opened.swap(opened_);
  b.lines.swap(lines_);
  b.remote.swap(remote_);
  // The index must be cleared with the vector, since its positions pointed into it.
  remote_index_.clear();
  b.scan_summary.swap(scan_summary_);
  scan_summary_.reset();
  b.totals.swap(totals_);
  totals_.reset();
  b.alarms.swap(alarms_);
  alarms_.reset();
  // Ports come out in ascending port number, not in the order they changed.
  if (changed_.any()) {
    b.ports.reserve(changed_.count());
    for (size_t p = 0; p < 256; ++p)
      if (changed_.test(p)) b.ports.push_back(std::move(ports_[p]));  // the next change writes a whole view
    changed_.reset();
  }
  return b;
}

}  // namespace tgf
