/*
 * Builds the report's CSV text in memory: the byte-order mark, a header line, then for each table
 * one row per meter and one per unit total, each row led by the span's caption and start.
 */
#include "report_csv.h"

#include "csv_export.h"
#include "daily_consumption.h"
#include "local_time.h"

namespace tgf::history {

std::string report_csv(const Report& report) {
  std::string out = "\xEF\xBB\xBF";
  out += "时段,开始,端口,表计,单位,首次读数,末次读数,用量,最小流量,平均流量,最大流量,流量单位,离线分钟,备注,报警次数,报警分钟\r\n";
  for (const ReportTable& t : report.tables) {
    const std::string lead = csv_text(t.span.caption) + "," + iso_local(t.span.from) + ",";
    for (const ReportLine& l : t.lines) {
      out += lead + "com" + std::to_string(l.port) + "," + csv_text(l.name) + "," + csv_text(l.unit) + ",";
      // A meter without a totaliser or flow leaves its three columns empty, keeping every row at
      // the header's sixteen columns.
      if (l.has_total)
        out += format_fixed(l.first_total, l.decimals) + "," + format_fixed(l.last_total, l.decimals) + "," +
               format_fixed(l.consumption, l.decimals) + ",";
      else
        out += ",,,";
      if (l.has_flow)
        out += format_fixed(l.flow_min, l.flow_decimals) + "," + format_fixed(l.flow_avg, l.flow_decimals) + "," +
               format_fixed(l.flow_max, l.flow_decimals) + ",";
      else
        out += ",,,";
      out += csv_text(l.flow_unit) + "," + std::to_string(l.offline_minutes()) + "," + csv_text(l.note()) + "," +
             std::to_string(l.alarms) + "," + std::to_string(l.alarm_minutes()) + "\r\n";
    }
    // Total rows put 合计 in the meter column and the sum under 用量; the reset note lands under 备注.
    for (const UnitTotal& u : t.totals)
      out += lead + ",合计," + csv_text(u.unit) + ",,," + format_fixed(u.consumption, u.decimals) + ",,,,,," +
             (u.reset ? "含复位表计" : "") + ",,\r\n";
  }
  return out;
}

}  // namespace tgf::history
