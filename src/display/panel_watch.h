// PanelWatch: follows the display's panels. Anyone may set a panel's Tag
// (set_tag); the watch sees each change as it happens and keeps the display's
// PanelIndex right, so the window need not tell the display about it. A panel
// coming into view (its tab page shown) gets its labels fitted, which
// set_label_text leaves undone while the panel is out of sight.
#pragma once

#include <QObject>
#include <array>

#include "panel_index.h"

class QWidget;

class PanelWatch : public QObject {
 public:
  explicit PanelWatch(PanelIndex& index);

  // Follows `panel` as panel `index` (0..255) from now on and enters its
  // current Tag; a panel destroyed leaves the index.
  void watch(QWidget* panel, int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int index_of(const QObject* panel) const;

  PanelIndex& index_;
  std::array<const QObject*, PanelIndex::max_panels> panels_{};
};
