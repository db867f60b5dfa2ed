#include "history_salvage.h"

#include <memory>
#include <vector>

#include "history_db.h"

namespace tgf::history {

namespace {

constexpr std::int64_t kEarliest = -(std::int64_t{1} << 40);
constexpr std::int64_t kLatest = std::int64_t{1} << 40;

// A walk from `from` takes its first step without meeting damage.
bool readable_from(HistoryDb& db, int port, std::int64_t from) {
  std::vector<MinuteRow> first;
  return db.scan(port, from, first, 1);
}

// The first start after `bad` from which the port's rows read again, or
// kLatest when none does: steps that double until one reads, then a
// bisection back towards the damage so that few good rows are skipped.
std::int64_t next_readable(HistoryDb& db, int port, std::int64_t bad) {
  std::int64_t step = 60;
  std::int64_t good = bad + step;
  while (!readable_from(db, port, good)) {
    step *= 2;
    if (bad + step >= kLatest) return kLatest;
    good = bad + step;
  }
  std::int64_t lo = good - step / 2 > bad ? good - step / 2 : bad;
  while (good - lo > 1) {
    const std::int64_t mid = lo + (good - lo) / 2;
    if (readable_from(db, port, mid))
      good = mid;
    else
      lo = mid;
  }
  return good;
}

}  // namespace

std::int64_t salvage_rows(const std::string& damaged, HistoryDb& into, std::int64_t except_writer) {
  std::unique_ptr<HistoryDb> src;
  try {
    src = std::make_unique<HistoryDb>(damaged, HistoryDb::Mode::read);
  } catch (const DbError&) {
    return 0;
  }
  std::int64_t saved = 0;
  std::vector<MinuteRow> rows;
  for (int port = 0; port < 256; ++port) {
    std::int64_t from = kEarliest;
    while (from < kLatest) {
      rows.clear();
      const bool whole = src->scan(port, from, rows);
      into.write(rows);
      saved += static_cast<std::int64_t>(rows.size());
      if (whole) break;
      from = next_readable(*src, port, rows.empty() ? from : rows.back().minute + 1);
    }
  }
  // Other stations' meters, as far as their keys and rows still read: each
  // meter's rows whole or not at all.
  std::vector<MeterKey> remote;
  try {
    remote = src->keys("minutes");
  } catch (const DbError&) {
  }
  for (const MeterKey& k : remote) {
    if (k.station.empty()) continue;
    try {
      rows = src->minutes(k.station, k.port, kEarliest, kLatest);
    } catch (const DbError&) {
      continue;
    }
    into.write(rows);
    saved += static_cast<std::int64_t>(rows.size());
  }
  // The minutes that were still running: a short table, read whole or not at all.
  rows.clear();
  try {
    for (int port = 0; port < 256; ++port) {
      const auto parts = src->open_parts(port, kEarliest, kLatest, except_writer);
      rows.insert(rows.end(), parts.begin(), parts.end());
    }
  } catch (const DbError&) {
    rows.clear();
  }
  into.write(rows);
  return saved + static_cast<std::int64_t>(rows.size());
}

}  // namespace tgf::history
