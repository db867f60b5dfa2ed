// The values the history keeps: one row per meter and minute, the meters it
// knows, and the full-resolution points of the last hour. Plain C++ (no Qt).
#pragma once

#include <cstdint>
#include <string>

namespace tgf::history {

// One meter's minute. Times are UTC epoch seconds; `minute` is the minute's start.
struct MinuteRow {
  std::int64_t minute = 0;
  int port = 0;
  std::string station;  // the MQTT prefix of another station's meter; empty: this PC's
  std::string name;  // UTF-8, as the meter was called in that minute
  std::string unit;  // UTF-8
  int replies = 0;   // accepted replies, with or without a value
  int requests = 0;  // requests written
  // Flow of the accepted replies; meaningful only when replies > 0.
  double flow_min = 0, flow_avg = 0, flow_max = 0;
  // Totaliser at the minute's first and last reading; NaN when none was a
  // decimal number (no reply, or digits A-F).
  double total_first = 0, total_last = 0;
  std::string total_text;  // the last reading's total as the panel showed it
  double offline_seconds = 0;

  // A port whose replies carried no value (a definition that did not convert)
  // has replies but no flow: NaN there.
  bool has_flow() const { return replies > 0 && flow_min == flow_min; }
  // Requests without an accepted reply; a reply that lands in the next minute
  // must not make the count negative.
  int misses() const { return requests > replies ? requests - replies : 0; }
};

struct MeterInfo {
  int port = 0;
  std::string name;  // UTF-8
  std::string unit;
  std::string station;  // empty: this PC's port
};

// "plant/pc2 com3-(1#进水)" for another station's meter, else meter_label().
std::string meter_label(const MeterInfo& m);

// Folds `later`, a later part of the same meter's minute, into `earlier` as
// the file's upsert does (a minute written in parts).
void merge_minute(MinuteRow& earlier, const MinuteRow& later);

// "com3-(1#进水)", or "com3" for a meter without a name.
std::string meter_label(int port, const std::string& name);

// A reading of the last hour: UTC epoch milliseconds and the flow.
struct LivePoint {
  std::int64_t ms = 0;
  double flow = 0;
};

// An offline stretch [from, to) in epoch milliseconds; `to` is 0 while it lasts.
struct OfflineSpan {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
};

}  // namespace tgf::history
