#include "history_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>
#include <random>

#include "history_db.h"
#include "live_buffer.h"
#include "history_salvage.h"
#include "minute_accumulator.h"

namespace tgf::history {

namespace {

std::int64_t to_ms(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A day of every port: beyond this, rows that cannot be written are dropped
// oldest first rather than filling the memory during a week-long disk fault.
constexpr std::size_t kMaxUnwritten = 256 * 60 * 24;
// The listener's queue while the worker is held up (about a minute at 256 meters x 20 Hz).
constexpr std::size_t kMaxQueued = 300000;
// Folded into the minutes once this many wait, between the ticks' writes: a
// tick's events at 256 meters would hold several MB in the queue.
constexpr std::size_t kFoldAt = 4096;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool same_file(const std::string& path, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

std::string stamp(std::int64_t s) {
  const std::time_t t = static_cast<std::time_t>(s);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return buf;
}

// Names this store's snapshots in the file; never 0 (0 stands for "no writer").
std::int64_t new_writer_id() {
  std::random_device rd;
  std::int64_t id = 0;
  while (id == 0) id = static_cast<std::int64_t>((std::uint64_t{rd()} << 31) ^ rd()) & INT64_MAX;
  return id;
}

}  // namespace

// A second's events at 256 meters are tens of thousands: kept small and
// without strings of their own, the queue takes a few MB, not tens.
struct HistoryStore::Event {
  enum Kind : std::uint8_t { request, reading, state, valueless, forget } kind = request;
  bool offline = false;
  bool same_meter = false;  // a reading whose name and unit are the port's last ones (not copied again)
  int port = 0;
  std::int64_t ms = 0;
  double flow = 0, total = 0;
  // Where the event's texts start in the queue's texts: a reading's total,
  // then name and unit unless same_meter; a state's name.
  std::uint32_t texts = 0;
};

struct HistoryStore::Worker {
  // The listener's hand-off.
  std::mutex queue_mutex;
  std::condition_variable wake, served;
  std::vector<Event> queue;
  std::vector<std::string> queue_texts;  // the events' texts, in their order
  std::uint64_t flush_asked = 0, flush_done = 0;
  std::uint64_t dropped_events = 0;
  bool stopping = false, running = true;
  // Name and unit last handed over per slot: a reading repeats them, and
  // copying two strings per reading is most of the listener's cost.
  std::vector<std::string> sent_name = std::vector<std::string>(256), sent_unit = std::vector<std::string>(256);

  // Other stations' meters by "station\0port": their slots in the accumulator.
  mutable std::mutex slots_mutex;
  std::unordered_map<std::string, int> slots;
  int next_slot = MinuteAccumulator::kPorts;
  std::vector<int> free_slots;  // of forgotten stations, once the worker let them go
  bool slots_full_logged = false;

  // The live hour.
  mutable std::mutex live_mutex;
  LiveBuffer live;

  // Minutes not yet in the file; readers copy them.
  mutable std::mutex state_mutex;
  MinuteAccumulator acc;
  std::vector<MinuteRow> unwritten;

  // The file: held while writing and while a reader merges, so that a row is
  // seen either in the file or in memory, never in both.
  mutable std::mutex io_mutex;
  std::unique_ptr<HistoryDb> db;
  // An advisory lock on the file while `db` is open: only the store that
  // holds it merges snapshots other writers left, so that a second program
  // on the same folder never folds in minutes a live writer still runs.
  int lock_fd = -1;
  const std::int64_t writer = new_writer_id();
  // A reader met a damaged page: the worker checks the file.
  std::atomic<bool> check_asked{false};

  // Worker-only.
  bool failing = false;
  bool suspect = false;  // a damage error was seen: check the file before trusting it
  bool checked = false;  // the file was checked once since the store started
  bool snapshot_due = false;  // the running minutes changed since they were last written
  // The file the connection has open: writes into a file someone deleted or
  // replaced would vanish unseen, so every batch first checks the path.
  dev_t db_dev = 0;
  ino_t db_ino = 0;
  std::int64_t retry_at_ms = 0;
  std::int64_t retention_day = -1;
  std::uint64_t logged_drops = 0;
  bool overflow_logged = false;  // once per failing stretch
};

HistoryStore::HistoryStore(HistoryOptions options) : options_(std::move(options)), w_(std::make_unique<Worker>()) {
  w_->queue.reserve(16384);
  if (options_.history_days < 1) options_.history_days = 90;
  if (!options_.clock) options_.clock = [] { return Clock::now(); };
  std::string folder = options_.folder.empty() ? std::string(".") : options_.folder;
  if (folder.back() != '/') folder += '/';
  path_ = folder + kFileName;
  thread_ = std::thread([this] { run(); });
}

HistoryStore::~HistoryStore() { stop(); }

Clock::time_point HistoryStore::now() const { return options_.clock(); }

void HistoryStore::post(Event&& e) {
  std::lock_guard lk(w_->queue_mutex);
  if (w_->queue.size() >= kMaxQueued) {
    ++w_->dropped_events;
    return;
  }
  w_->queue.push_back(std::move(e));
  if (w_->queue.size() == kFoldAt) w_->wake.notify_one();
}

void HistoryStore::post_reading(const Reading& r, std::int64_t ms, int slot) {
  std::lock_guard lk(w_->queue_mutex);
  if (w_->queue.size() >= kMaxQueued) {
    ++w_->dropped_events;
    return;
  }
  if (w_->queue.size() + 1 == kFoldAt) w_->wake.notify_one();
  Event& e = w_->queue.emplace_back();
  e.kind = Event::reading;
  e.port = slot;
  e.ms = ms;
  e.flow = r.flow;
  e.total = r.total;
  e.texts = static_cast<std::uint32_t>(w_->queue_texts.size());
  w_->queue_texts.push_back(r.total_text);
  if (slot >= 0 && static_cast<std::size_t>(slot) >= w_->sent_name.size() && slot < MinuteAccumulator::kMaxSlots) {
    w_->sent_name.resize(static_cast<std::size_t>(slot) + 1);
    w_->sent_unit.resize(static_cast<std::size_t>(slot) + 1);
  }
  const bool tracked = slot >= 0 && static_cast<std::size_t>(slot) < w_->sent_name.size();
  if (tracked && w_->sent_name[slot] == r.name && w_->sent_unit[slot] == r.unit) {
    e.same_meter = true;
  } else {
    w_->queue_texts.push_back(r.name);
    w_->queue_texts.push_back(r.unit);
    if (tracked) w_->sent_name[slot] = r.name, w_->sent_unit[slot] = r.unit;
  }
}

int HistoryStore::remote_slot(const std::string& station, int port, bool make) {
  std::string key = station;
  key += '\0';
  key += std::to_string(port);
  std::lock_guard lk(w_->slots_mutex);
  if (const auto it = w_->slots.find(key); it != w_->slots.end()) return it->second;
  if (!make) return -1;
  if (w_->free_slots.empty() && w_->next_slot >= MinuteAccumulator::kMaxSlots) {
    if (!w_->slots_full_logged && options_.log)
      options_.log("历史记录：其他站点的表计超过 " + std::to_string(MinuteAccumulator::kMaxSlots - MinuteAccumulator::kPorts) +
                   " 个，新的表计不再记录。");
    w_->slots_full_logged = true;
    return -1;
  }
  int slot;
  if (!w_->free_slots.empty()) {
    slot = w_->free_slots.back();
    w_->free_slots.pop_back();
  } else {
    slot = w_->next_slot++;
  }
  {
    // Named before its first event is folded: the worker takes this lock after the queue's.
    std::lock_guard st(w_->state_mutex);
    w_->acc.identify(slot, station, port);
  }
  w_->slots.emplace(std::move(key), slot);
  return slot;
}

void HistoryStore::on_remote_reading(const std::string& station, const Reading& r) {
  if (stopped_.load(std::memory_order_relaxed) || station.empty()) return;
  const int slot = remote_slot(station, r.port, true);
  if (slot < 0) return;
  post_reading(r, to_ms(r.time), slot);
}

void HistoryStore::forget_remote(const std::string& station) {
  if (stopped_.load(std::memory_order_relaxed) || station.empty()) return;
  const std::string prefix = station + '\0';
  std::vector<int> gone;
  {
    std::lock_guard lk(w_->slots_mutex);
    for (auto it = w_->slots.begin(); it != w_->slots.end();) {
      if (it->first.compare(0, prefix.size(), prefix) == 0) {
        gone.push_back(it->second);
        it = w_->slots.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::lock_guard lk(w_->queue_mutex);
  for (int slot : gone) {
    // Past the queue's bound too: a lost one would keep its slot for good.
    Event e;
    e.kind = Event::forget;
    e.port = slot;
    e.ms = to_ms(options_.clock());
    w_->queue.push_back(e);
    if (static_cast<std::size_t>(slot) < w_->sent_name.size()) w_->sent_name[slot] = "\x01";
  }
}

void HistoryStore::on_remote_state(const std::string& station, const PortStateChange& c) {
  if (stopped_.load(std::memory_order_relaxed) || station.empty()) return;
  const int slot = remote_slot(station, c.port, true);
  if (slot >= 0) post_state(c, slot);
}

// This PC's ports are slots 0-255; the slots above are other stations' meters.
void HistoryStore::on_request(int port, Clock::time_point time) {
  if (stopped_.load(std::memory_order_relaxed) || port < 0 || port >= MinuteAccumulator::kPorts) return;
  Event e;
  e.kind = Event::request;
  e.port = port;
  e.ms = to_ms(time);
  post(std::move(e));
}

void HistoryStore::on_reply_without_value(int port, Clock::time_point time) {
  if (stopped_.load(std::memory_order_relaxed) || port < 0 || port >= MinuteAccumulator::kPorts) return;
  Event e;
  e.kind = Event::valueless;
  e.port = port;
  e.ms = to_ms(time);
  post(std::move(e));
}

void HistoryStore::on_reading(const Reading& r) {
  if (stopped_.load(std::memory_order_relaxed) || r.port < 0 || r.port >= MinuteAccumulator::kPorts) return;
  const std::int64_t ms = to_ms(r.time);
  if (options_.live_hour) {
    std::lock_guard lk(w_->live_mutex);
    w_->live.add(r.port, ms, r.flow);
  }
  post_reading(r, ms, r.port);
}

void HistoryStore::on_port_state(const PortStateChange& c) {
  if (stopped_.load(std::memory_order_relaxed)) return;
  if (c.port < 0 || c.port >= MinuteAccumulator::kPorts) return;
  post_state(c, c.port);
}

void HistoryStore::post_state(const PortStateChange& c, int slot) {
  Event e;
  e.kind = Event::state;
  e.port = slot;
  e.ms = to_ms(c.time);
  // A meter whose replies are all rejected still answers: not offline time.
  e.offline = c.state == PortState::offline || c.state == PortState::gone;
  if (slot < MinuteAccumulator::kPorts && options_.live_hour) {
    std::lock_guard lk(w_->live_mutex);
    if (e.offline)
      w_->live.offline(c.port, e.ms);
    else
      w_->live.online(c.port, e.ms);
  }
  std::lock_guard lk(w_->queue_mutex);
  // The state may rename the meter: the next reading hands its name over again.
  if (slot >= 0 && static_cast<std::size_t>(slot) < w_->sent_name.size()) w_->sent_name[slot] = "\x01";
  if (w_->queue.size() >= kMaxQueued) {
    ++w_->dropped_events;
    return;
  }
  e.texts = static_cast<std::uint32_t>(w_->queue_texts.size());
  w_->queue_texts.push_back(c.name);
  w_->queue.push_back(e);
}

void HistoryStore::flush() {
  std::unique_lock lk(w_->queue_mutex);
  if (!w_->running) return;
  const std::uint64_t want = ++w_->flush_asked;
  w_->wake.notify_all();
  w_->served.wait(lk, [&] { return w_->flush_done >= want || !w_->running; });
}

void HistoryStore::stop() {
  stopped_ = true;
  {
    std::lock_guard lk(w_->queue_mutex);
    w_->stopping = true;
  }
  w_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HistoryStore::run() {
  Worker& w = *w_;
  // A sink that throws must not end the worker (and with it the process).
  auto log = [this](const std::string& line) {
    try {
      if (options_.log) options_.log(line);
    } catch (...) {
    }
  };

  auto remember_file = [&] {
    struct stat st {};
    ::stat(path_.c_str(), &st);
    w.db_dev = st.st_dev;
    w.db_ino = st.st_ino;
  };

  // Under io_mutex. The lock goes after the connection: closing any
  // descriptor of the file drops the locks SQLite holds on it.
  auto close_file = [&] {
    w.db.reset();
    if (w.lock_fd >= 0) ::close(w.lock_fd);
    w.lock_fd = -1;
  };

  // The new connection takes the file over: other writers' leftover
  // snapshots are merged when no one else holds the lock.
  auto take_over = [&](std::unique_ptr<HistoryDb> db) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    try {
      db->adopt_snapshots(w.writer, fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
    } catch (...) {
      db.reset();
      if (fd >= 0) ::close(fd);
      throw;
    }
    std::lock_guard io(w.io_mutex);
    w.db = std::move(db);
    w.lock_fd = fd;
    remember_file();
  };

  // Opens the file when it is not open. The first file of the store, and one
  // under suspicion, is checked whole; damage throws DbError.
  auto ensure_open = [&] {
    if (w.db && !same_file(path_, w.db_dev, w.db_ino)) {
      log("历史记录：" + path_ + " 已被删除或替换，新建历史库继续记录。");
      std::lock_guard io(w.io_mutex);
      close_file();
    }
    if (w.db) return;
    std::string folder = path_.substr(0, path_.rfind('/'));
    ::mkdir(folder.c_str(), 0777);  // the settings folder normally exists; fine when it does
    auto db = std::make_unique<HistoryDb>(path_, HistoryDb::Mode::write, options_.max_db_bytes);
    if (!w.checked || w.suspect) {
      const std::string check = db->quick_check();
      if (check != "ok") throw DbError(SQLITE_CORRUPT, "检查 " + path_ + " 发现损坏：" + check);
    }
    take_over(std::move(db));
    w.checked = true;
    w.suspect = false;
  };

  // Keeps the damaged file for whoever wants to look at it, starts a new one
  // and copies into it what can still be read: one log line.
  auto replace_damaged = [&](std::int64_t now_ms, const std::string& reason) {
    {
      std::lock_guard io(w.io_mutex);
      close_file();
    }
    const std::string aside = path_ + ".damaged-" + stamp(now_ms / 1000);
    if (std::rename(path_.c_str(), aside.c_str()) != 0)
      throw DbError(SQLITE_CANTOPEN, reason + "；无法改名为 " + aside + "：" + std::strerror(errno));
    std::rename((path_ + "-wal").c_str(), (aside + "-wal").c_str());
    std::remove((path_ + "-shm").c_str());
    auto db = std::make_unique<HistoryDb>(path_, HistoryDb::Mode::write, options_.max_db_bytes);
    const std::int64_t saved = salvage_rows(aside, *db, w.writer);
    std::remove((aside + "-shm").c_str());  // made by the rescue's reading
    take_over(std::move(db));
    w.checked = true;
    w.suspect = false;
    log("历史记录：" + reason + "。已将损坏的文件改名为 " + aside + "，新建历史库" +
        (saved > 0 ? "，从中救回 " + std::to_string(saved) + " 条分钟记录" : std::string()) + "。");
  };

  // `last`: the final try at stop, whatever the retry timer says.
  auto disk_work = [&](std::int64_t now_ms, bool last) {
    const bool check = w.check_asked.exchange(false);
    if (w.failing && now_ms < w.retry_at_ms && !last && !check) return;
    std::vector<MinuteRow> batch, open;
    {
      std::lock_guard lk(w.state_mutex);
      batch = w.unwritten;
      if (w.snapshot_due)
        for (int slot = 0; slot < w.acc.slots(); ++slot) w.acc.open_minutes(slot, open);
    }
    const bool snapshot = w.snapshot_due;
    const std::int64_t day = now_ms / 86400000;
    if (batch.empty() && !snapshot && day == w.retention_day && !w.failing && !check && w.db) return;
    bool fresh_check = check;
    auto commit = [&] {
      if (fresh_check) {
        fresh_check = false;
        // A fresh connection: the old one may hold the damaged pages as they were.
        std::lock_guard io(w.io_mutex);
        close_file();
        w.suspect = true;
      }
      ensure_open();
      std::lock_guard io(w.io_mutex);
      w.db->commit(batch, open, w.writer);
      std::lock_guard lk(w.state_mutex);
      w.unwritten.erase(w.unwritten.begin(), w.unwritten.begin() + static_cast<std::ptrdiff_t>(batch.size()));
    };
    try {
      try {
        commit();
      } catch (const DbError& e) {
        if (!e.damaged()) throw;
        replace_damaged(now_ms, e.what());
        commit();
      }
      w.snapshot_due = false;
      if (day != w.retention_day) {
        w.db->drop_before(now_ms / 1000 - std::int64_t{options_.history_days} * 86400);
        w.retention_day = day;
      }
      if (w.failing) log("历史记录：已恢复写入 " + path_ + "。");
      w.failing = false;
      w.overflow_logged = false;
    } catch (const std::exception& e) {
      const auto* db_error = dynamic_cast<const DbError*>(&e);
      if (db_error && db_error->damaged()) w.suspect = true;
      {
        std::lock_guard io(w.io_mutex);
        close_file();  // reopened on the next try
      }
      if (!w.failing) {
        log("历史记录：" + std::string(e.what()) + "。采集照常进行，" +
            std::to_string(options_.retry_after.count()) +
            " 秒后重试；请检查磁盘空间，以及该路径是否为本程序可写的文件。");
      }
      w.failing = true;
      w.retry_at_ms = now_ms + std::chrono::duration_cast<std::chrono::milliseconds>(options_.retry_after).count();
    }
  };

  // The file is opened, checked and taken over at once, not at the first
  // closed minute: leftovers of an ended run join the minutes before anyone reads.
  disk_work(to_ms(options_.clock()), false);

  std::vector<Event> events;
  std::vector<std::string> texts;
  std::vector<MinuteRow> closed;
  // The file is written once a tick (or when asked); a full queue is only folded.
  auto write_at = std::chrono::steady_clock::now() + options_.tick;
  for (;;) {
    std::uint64_t serving;
    bool stopping;
    std::uint64_t dropped;
    bool asked;
    {
      std::unique_lock lk(w.queue_mutex);
      w.wake.wait_until(lk, write_at, [&] {
        return w.stopping || w.flush_asked > w.flush_done || w.check_asked.load() || w.queue.size() >= kFoldAt;
      });
      asked = w.stopping || w.flush_asked > w.flush_done || w.check_asked.load();
      events.swap(w.queue);
      texts.swap(w.queue_texts);
      serving = w.flush_asked;
      stopping = w.stopping;
      dropped = w.dropped_events;
    }
    const std::int64_t now_ms = to_ms(options_.clock());
    closed.clear();
    std::vector<int> freed;
    {
      std::lock_guard lk(w.state_mutex);
      for (const Event& e : events) {
        switch (e.kind) {
          case Event::request: w.acc.request(e.port, e.ms); break;
          case Event::valueless: w.acc.reply_without_value(e.port, e.ms); break;
          case Event::reading:
            if (e.same_meter)
              w.acc.reading(e.port, e.ms, e.flow, e.total, texts[e.texts]);
            else
              w.acc.reading(e.port, e.ms, e.flow, e.total, texts[e.texts], texts[e.texts + 1], texts[e.texts + 2]);
            break;
          case Event::state: w.acc.state(e.port, e.ms, e.offline, texts[e.texts]); break;
          case Event::forget:
            w.acc.forget(e.port, now_ms, closed);
            freed.push_back(e.port);
            break;
        }
      }
      if (stopping)
        w.acc.close_all(now_ms, closed);
      else
        w.acc.close_before(now_ms, now_ms - kGraceMs, now_ms - kRemoteGraceMs, closed);
      w.unwritten.insert(w.unwritten.end(), closed.begin(), closed.end());
      if (!events.empty() || !closed.empty()) w.snapshot_due = true;
      if (w.unwritten.size() > kMaxUnwritten) {
        const std::size_t over = w.unwritten.size() - kMaxUnwritten;
        w.unwritten.erase(w.unwritten.begin(), w.unwritten.begin() + static_cast<std::ptrdiff_t>(over));
        if (!w.overflow_logged)
          log("历史记录：写入持续失败，内存中只保留最近一天的分钟记录，更早的已丢弃。");
        w.overflow_logged = true;
      }
    }
    if (!freed.empty()) {
      // Only now: every event of the old meter before the forget is folded.
      std::lock_guard lk(w.slots_mutex);
      w.free_slots.insert(w.free_slots.end(), freed.begin(), freed.end());
    }
    events.clear();
    texts.clear();
    if (dropped > w.logged_drops) {
      log("历史记录：处理不及，已丢弃 " + std::to_string(dropped - w.logged_drops) + " 个采集事件。");
      w.logged_drops = dropped;
    }
    if (asked || std::chrono::steady_clock::now() >= write_at) {
      disk_work(now_ms, stopping);
      write_at = std::chrono::steady_clock::now() + options_.tick;
    }
    {
      std::lock_guard lk(w.queue_mutex);
      w.flush_done = serving;
      if (stopping) {
        std::lock_guard st(w.state_mutex);
        if (!w.unwritten.empty())
          log("历史记录：退出时有 " + std::to_string(w.unwritten.size()) + " 条分钟记录未能写入 " + path_ + "。");
        w.running = false;
      }
    }
    w.served.notify_all();
    if (stopping) break;
  }
  std::lock_guard io(w.io_mutex);
  close_file();
}

void HistoryStore::met_damage() const {
  w_->check_asked = true;
  std::lock_guard lk(w_->queue_mutex);
  w_->wake.notify_all();
}

std::vector<MeterInfo> HistoryStore::meters(std::string* error) const {
  std::map<MeterKey, MeterInfo> by_key;
  {
    std::lock_guard io(w_->io_mutex);
    if (exists(path_)) {
      try {
        HistoryDb db(path_, HistoryDb::Mode::read);
        for (MeterInfo& m : db.meters(w_->writer)) by_key[MeterKey{m.station, m.port}] = std::move(m);
      } catch (const DbError& e) {
        if (error) *error = e.what();
        if (e.damaged()) met_damage();
      }
    }
  }
  std::lock_guard lk(w_->state_mutex);
  for (int slot = 0; slot < w_->acc.slots(); ++slot)
    if (w_->acc.known(slot)) {
      MeterInfo m = w_->acc.meter(slot);
      by_key[MeterKey{m.station, m.port}] = std::move(m);
    }
  for (const MinuteRow& r : w_->unwritten)
    if (!by_key.count(MeterKey{r.station, r.port})) by_key[MeterKey{r.station, r.port}] = {r.port, r.name, r.unit, r.station};
  std::vector<MeterInfo> out;
  for (auto& [key, m] : by_key) out.push_back(std::move(m));
  return out;
}

std::vector<MinuteRow> HistoryStore::minutes(int port, std::int64_t from_s, std::int64_t to_s,
                                             std::string* error) const {
  return minutes(std::string(), port, from_s, to_s, error);
}

std::vector<MinuteRow> HistoryStore::minutes(const std::string& station, int port, std::int64_t from_s,
                                             std::int64_t to_s, std::string* error) const {
  int slot = port;
  if (!station.empty()) {
    std::string key = station;
    key += '\0';
    key += std::to_string(port);
    std::lock_guard lk(w_->slots_mutex);
    const auto it = w_->slots.find(key);
    slot = it == w_->slots.end() ? -1 : it->second;
  }
  std::map<std::int64_t, MinuteRow> by_minute;
  std::lock_guard io(w_->io_mutex);
  if (exists(path_)) {
    try {
      // This store's own snapshots are left out: memory holds those minutes,
      // newer. Another writer's (or a crashed run's) are parts of their minutes.
      HistoryDb db(path_, HistoryDb::Mode::read);
      for (MinuteRow& r : db.minutes_with_open(station, port, from_s, to_s, w_->writer))
        by_minute.emplace(r.minute, std::move(r));
    } catch (const DbError& e) {
      if (error) *error = e.what();
      if (e.damaged()) met_damage();
    }
  }
  std::vector<MinuteRow> mem;
  {
    std::lock_guard lk(w_->state_mutex);
    for (const MinuteRow& r : w_->unwritten)
      if (r.port == port && r.station == station) mem.push_back(r);
    if (slot >= 0) w_->acc.open_minutes(slot, mem);
  }
  for (const MinuteRow& r : mem) {
    if (r.minute < from_s || r.minute >= to_s) continue;
    auto [it, fresh] = by_minute.emplace(r.minute, r);
    if (!fresh) merge_minute(it->second, r);
  }
  std::vector<MinuteRow> out;
  out.reserve(by_minute.size());
  for (auto& [m, r] : by_minute) out.push_back(std::move(r));
  return out;
}

std::vector<LivePoint> HistoryStore::live(const std::string& station, int port, std::int64_t from_ms) const {
  return station.empty() ? live(port, from_ms) : std::vector<LivePoint>{};
}

std::vector<OfflineSpan> HistoryStore::offline_spans(const std::string& station, int port, std::int64_t from_ms) const {
  return station.empty() ? offline_spans(port, from_ms) : std::vector<OfflineSpan>{};
}

std::vector<LivePoint> HistoryStore::live(int port, std::int64_t from_ms) const {
  std::lock_guard lk(w_->live_mutex);
  return w_->live.points(port, from_ms);
}

std::vector<OfflineSpan> HistoryStore::offline_spans(int port, std::int64_t from_ms) const {
  std::lock_guard lk(w_->live_mutex);
  return w_->live.offline_spans(port, from_ms);
}

std::size_t HistoryStore::live_point_count() const {
  std::lock_guard lk(w_->live_mutex);
  return w_->live.point_count();
}

}  // namespace tgf::history
