// What the window shows of one port: plain values and UTF-8 texts made on the
// station's thread, so that the window needs neither the device record nor
// the serial wrapper.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class CDev;

namespace tgf {

struct PortView {
  int port = -1;             // -1: nothing known of the port
  std::string title;         // "comN" or "comN-(name)"
  std::string flow;          // with the meter's decimals
  std::string unit;          // with "/h"
  std::string total;
  std::string reply_time;    // of the last reply, or of the scan before any
  bool offline = false;      // the miss rule found the meter silent (until it answers)
  bool definition_bad = false;  // its definition line did not convert
  bool gone = false;         // the device went away (unplugged adapter)
  int64_t sent = 0;
  int64_t received = 0;
  int bad = 0;
  float loss = 0;            // percent, held as the row compares it
  std::string state;         // "ok", "网络差", "答复错误" or "脱机" from the counters
  // When the last reply taken as a reading came; the epoch: none yet.
  std::chrono::steady_clock::time_point last_reply{};
  // The station whose meter this is, by its MQTT topic prefix; empty: a port
  // of this PC.
  std::string station;
  // The station's status went "offline": its meters are shown grey, with the
  // local time it went ("2026-12-13 10:04:05").
  bool station_offline = false;
  std::string station_since;
  // Another station's meter: its active alarms as the 总览 shows them
  // ("流量高 通讯中断"); this PC's meters take theirs from the alarm list.
  std::string alarms;
};

// The record's values as the window shows them; the flags come from the station.
PortView port_view(const CDev& dev);

}  // namespace tgf
