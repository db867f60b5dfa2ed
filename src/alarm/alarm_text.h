// What an alarm looks like outside the engine: the traffic log's lines and
// the MQTT topics and payloads. UTF-8 (the traffic log stores GBK: the caller
// converts with utf8_to_gbk).
#pragma once

#include <string>
#include <vector>

#include "alarm_types.h"

namespace tgf::alarm {

// [14:03:27]:com5 报警 流量高 70.0 > 60.0
// [14:04:10]:com5 报警解除 流量高
// [14:05:02]:com5 报警确认 流量高 (zhang)
// [14:10:00]:com5 频繁报警 流量高（已出现 3 次）
// [14:30:00]:com5 频繁报警结束 流量高（共 17 次）
// [14:05:30]:com5 报警搁置 流量高 至 15:05:30 (zhang：检修)
// [15:05:30]:com5 取消搁置 流量高（搁置到期）
// The time is the event's, local, as every log line writes it. A repeat of a
// chattering alarm has no line (""): its count is in the journal.
std::string log_line(const AlarmEvent& event);

// "70.0", "60.25", "-3.0": the shortest text that reads back as the value,
// with a point so that it reads as a flow; "" for NaN.
std::string value_text(double v);

std::string port_alarm_topic(const std::string& prefix, int port);  // "<prefix>/com5/alarm" (retained)
std::string alarm_event_topic(const std::string& prefix);           // "<prefix>/alarm" (not retained)

// The retained state of a port: its active alarms (cleared ones are not).
// {"port":5,"active":[{"kind":"high","text":"流量高","since":"2026-12-12T14:03:27.000+08:00",
//  "acked":false,"value":70.0,"limit":60.0,"shelved":false,"shelved_until":null,
//  "chatter":false,"count":0}]}
// A value or limit the kind does not have is null; "active":[] when none.
std::string port_alarm_json(int port, const std::vector<AlarmRow>& rows);

// One raise, clear or acknowledgement:
// {"event":"raise","id":3,"time":"…","port":5,"name":"1#进水","kind":"high","text":"流量高",
//  "since":"…","value":70.0,"limit":60.0,"operator":null,"shelved":false,"shelved_until":null,
//  "chatter":false,"count":0}
// event is also "repeat", "shelve" (with "reason") or "unshelve".
std::string alarm_event_json(const AlarmEvent& event);

// The alarms raised in the last ten minutes, retained: {"window_min":10,"raised":12,"flood":true}
std::string alarm_rate_topic(const std::string& prefix);  // "<prefix>/alarm_rate"
std::string alarm_rate_json(int raised, int limit);

}  // namespace tgf::alarm
