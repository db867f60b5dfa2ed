// What a settings save tells the operator: which of its changes are in force
// at once, which wait for polling to start again, and which wait for the
// program's next start (ports are opened, and their definitions read, only
// then).
#pragma once

#include <string>
#include <vector>

namespace tgf {

struct SettingsForm;

struct SaveEffects {
  std::vector<std::string> now;        // e.g. 报警限值, 波特率
  std::vector<std::string> next_poll;  // the period while polling runs
  std::vector<std::string> restart;    // e.g. 串口定义, 校验位
  bool operator==(const SaveEffects&) const = default;
};

struct SaveFacts {
  bool definitions_changed = false;  // a port's line differs from the one read at start
  bool polling = false;
  int period_before = 0, period_after = 0;  // ms
};

// `started`: the settings the program started with; `applied`: those in force
// now (as started, or as the last save left them); `form`: what is saved. The
// ports' own settings are compared with `started`, so that a change saved
// earlier and still waiting for a restart is named again.
SaveEffects save_effects(const SettingsForm& started, const SettingsForm& applied, const SettingsForm& form,
                         const SaveFacts& facts);

// "参数保存成功！" and a line for each kind of effect, e.g.
//   已生效：报警限值
//   重新启动程序后生效：串口定义
std::string save_message(const SaveEffects& e);

}  // namespace tgf
