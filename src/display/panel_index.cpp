/*
 * Maps each panel to one port and each port to its panels in ascending order; assign keeps both
 * arrays in agreement by taking the panel out of its old port's list before adding it to the new
 * one.
 */
#include "panel_index.h"

#include <algorithm>

namespace {
bool in_range(int n) { return n >= 0 && n < PanelIndex::max_panels; }
}  // namespace

PanelIndex::PanelIndex() { port_of_.fill(no_port); }

void PanelIndex::assign(int index, int port) {
  if (!in_range(index)) return;
  if (!in_range(port)) port = no_port;
  const int old = port_of_[static_cast<size_t>(index)];
  // The same port again returns here, so a panel never appears twice in a list.
  if (old == port) return;
  const auto panel = static_cast<uint8_t>(index);
  if (old != no_port) {
    auto& list = by_port_[static_cast<size_t>(old)];
    list.erase(std::remove(list.begin(), list.end(), panel), list.end());
  }
  port_of_[static_cast<size_t>(index)] = static_cast<int16_t>(port);
  if (port == no_port) return;
  // Kept sorted: the panels of a port are refreshed in index order.
  auto& list = by_port_[static_cast<size_t>(port)];
  // Example: panels {2, 7} on port 3, assigning panel 5 gives {2, 5, 7}.
  list.insert(std::lower_bound(list.begin(), list.end(), panel), panel);
}

std::span<const uint8_t> PanelIndex::panels_of(int port) const {
  if (!in_range(port)) return {};
  return by_port_[static_cast<size_t>(port)];
}

int PanelIndex::port_of(int index) const { return in_range(index) ? port_of_[static_cast<size_t>(index)] : no_port; }
