// Tabs drawn as flat buttons, as the layout asks of the panel pages
// (page_ports): no tab outlines; the page shown is a pressed button, the
// others stay flat until the mouse is over them.
#pragma once

#include <QTabBar>
#include <QTabWidget>

inline void draw_tabs_as_flat_buttons(QTabWidget& pages) {
  pages.setDocumentMode(true);
  pages.tabBar()->setDrawBase(false);
  // Only the tab bar gets the style sheet: the panels on the pages keep the
  // plain style and its speed.
  pages.tabBar()->setStyleSheet(
      "QTabBar::tab { background: transparent; border: 1px solid transparent;"
      " padding: 2px 10px; margin: 2px 1px; }"
      "QTabBar::tab:selected { background: palette(midlight);"
      " border-color: palette(dark) palette(light) palette(light) palette(dark); }"
      "QTabBar::tab:hover:!selected {"
      " border-color: palette(light) palette(dark) palette(dark) palette(light); }");
}
