/*
 * Sorts a save's changes into those in force at once, those waiting for polling to start again and
 * those waiting for the program's next start, then words them for the operator.
 */
#include "save_effects.h"

#include "station.h"

namespace tgf {

SaveEffects save_effects(const SettingsForm& started, const SettingsForm& applied, const SettingsForm& form,
                         const SaveFacts& facts) {
  SaveEffects e;
  // The period takes effect now when polling is stopped, and only at the next start of polling
  // while it runs.
  if (facts.period_after != facts.period_before) (facts.polling ? e.next_poll : e.now).push_back("采样频率");
  // These are compared with `applied`, so a change an earlier save already put in force is not
  // named again.
  if (form.rate_index != applied.rate_index) e.now.push_back("波特率");
  if (form.len_index != applied.len_index) e.now.push_back("数据位长度");
  if (form.alarm_rows != applied.alarm_rows) e.now.push_back("报警限值");
  if (form.alarm_offline != applied.alarm_offline) e.now.push_back("通讯中断报警");
  if (form.alarm_beep != applied.alarm_beep) e.now.push_back("新报警时鸣响");
  // The close reads the box itself, saved or not.
  if (form.quit != applied.quit) e.now.push_back("程序退出时确认");

  if (facts.definitions_changed) e.restart.push_back("串口定义");
  // The ports keep the parity and the filter they were opened with.
  if (form.odd_index != started.odd_index) e.restart.push_back("校验位");
  // The port list and filter type count only while the filter is on: with it off, changes to them
  // are not named.
  if (form.ignore != started.ignore || (form.ignore && (form.ig_type != started.ig_type || form.ports != started.ports)))
    e.restart.push_back("串口排除");
  if (form.autostart != started.autostart) e.restart.push_back("启动后自动开始采集");
  return e;
}

std::string save_message(const SaveEffects& e) {
  auto line = [](const char* when, const std::vector<std::string>& items) {
    if (items.empty()) return std::string();
    std::string out = std::string("\n") + when + "：";
    // Items are joined with 、, e.g. "已生效：报警限值、波特率".
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "、" : "") + items[i];
    return out;
  };
  std::string m = "参数保存成功！";
  // A save with no changes still reports success.
  if (e.now.empty() && e.next_poll.empty() && e.restart.empty()) return m + "\n没有需要生效的改动";
  return m + line("已生效", e.now) + line("停止后重新开始采集时生效", e.next_poll) +
         line("重新启动程序后生效", e.restart);
}

}  // namespace tgf
