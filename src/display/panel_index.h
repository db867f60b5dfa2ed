// PanelIndex: which panels show which port, so that a reply finds its panels
// without asking every panel. It mirrors the panels' Tags; CTxtDisplay keeps
// it in step with every Tag change (see panel_watch.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class PanelIndex {
 public:
  static constexpr int max_panels = 256;
  static constexpr int no_port = -1;

  PanelIndex();

  // Panel `index` (0..255) now shows `port`; a port outside 0..255 (or
  // no_port) means it shows none. Other indexes are ignored.
  void assign(int index, int port);
  // Panel `index` is gone.
  void remove(int index) { assign(index, no_port); }

  // The panels showing `port`, in ascending index order; empty for a port no
  // panel shows or outside 0..255.
  std::span<const uint8_t> panels_of(int port) const;
  // The port panel `index` shows, or no_port.
  int port_of(int index) const;

 private:
  std::array<int16_t, max_panels> port_of_;
  std::array<std::vector<uint8_t>, max_panels> by_port_;
};
