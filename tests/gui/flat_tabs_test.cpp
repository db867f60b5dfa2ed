// The panel pages' tabs are flat buttons: the page shown looks pressed, the
// others have no outline at all.
#include <gtest/gtest.h>

#include <QImage>
#include <QTabBar>

#include "window_fixture.h"

namespace {

// Whether every pixel on the outline of `r` has the colour of the bar's
// blank right end.
bool outline_is_blank(const QImage& bar, const QRect& r, QRgb blank) {
  for (int x = r.left(); x <= r.right(); ++x)
    if (bar.pixel(x, r.top()) != blank || bar.pixel(x, r.bottom()) != blank) return false;
  for (int y = r.top(); y <= r.bottom(); ++y)
    if (bar.pixel(r.left(), y) != blank || bar.pixel(r.right(), y) != blank) return false;
  return true;
}

}  // namespace

TEST_F(WindowTest, PanelPageTabsAreFlatButtons) {
  for (int n = 1; n <= 9; ++n) open_port(n);  // three pages of panels
  win->resize(749, 492);
  win->show();
  QApplication::processEvents();
  QTabBar* bar = win->page_ports->tabBar();
  ASSERT_GE(bar->count(), 2);
  win->page_ports->setCurrentIndex(0);
  QApplication::processEvents();
  const QImage image = bar->grab().toImage();
  const QRgb blank = image.pixel(image.width() - 1, image.height() / 2);
  ASSERT_LT(bar->tabRect(bar->count() - 1).right(), image.width() - 1) << "the bar needs a blank end";
  // A button's edge lies inside its tab's rectangle by the margin between
  // buttons: look at each ring from the rectangle inwards.
  for (int inset = 0; inset < 4; ++inset) {
    const auto ring = [&](int i) { return bar->tabRect(i).adjusted(inset, inset, -inset, -inset); };
    for (int i = 1; i < bar->count(); ++i)
      EXPECT_TRUE(outline_is_blank(image, ring(i), blank)) << "tab " << i << " has an outline at " << inset;
  }
  bool pressed = false;
  for (int inset = 0; inset < 4; ++inset)
    pressed |= !outline_is_blank(image, bar->tabRect(0).adjusted(inset, inset, -inset, -inset), blank);
  EXPECT_TRUE(pressed) << "the page shown is a pressed button";
}
