#include "history_rows.h"

namespace tgf::history {

std::string meter_label(int port, const std::string& name) {
  std::string label = "com" + std::to_string(port);
  if (!name.empty()) label += "-(" + name + ")";
  return label;
}

}  // namespace tgf::history
