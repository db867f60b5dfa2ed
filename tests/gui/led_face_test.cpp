// The panels' LED face as the build makes it: a decimal point that can be seen
// at the panels' size ("246.98" must not read as "24698").
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "led_font.h"
#include "qt_app.h"

namespace {
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>());

// The panels' value label: the face the layout names, 14 points, bold.
QFont panel_font() {
  QFont f(QString::fromLatin1(led_face_name));
  f.setPointSize(14);
  f.setBold(true);
  return f;
}

// Columns of `text` drawn in `font` that hold any ink.
std::vector<bool> inked_columns(const QFont& font, const QString& text) {
  const QFontMetrics fm(font);
  QImage image(fm.horizontalAdvance(text) + 20, fm.height() + 10, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(10, 5 + fm.ascent(), text);
  p.end();
  std::vector<bool> inked(static_cast<size_t>(image.width()), false);
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (qGray(image.pixel(x, y)) > 96) inked[static_cast<size_t>(x)] = true;
  return inked;
}

// Runs of inked columns: the marks a reader sees side by side.
int marks(const std::vector<bool>& inked) {
  int n = 0;
  for (size_t x = 0; x < inked.size(); ++x)
    if (inked[x] && (x == 0 || !inked[x - 1])) ++n;
  return n;
}

}  // namespace

TEST(LedFace, ThePointIsAMarkOfItsOwnBetweenTheDigits) {
  ASSERT_TRUE(register_led_font(TGF_BIN_DIR "/led.ttf"));
  const QFont font = panel_font();
  const QString family = QFontInfo(font).family();
  // The changed face may not carry the reserved original name, and the
  // installed original must not stand in for it.
  EXPECT_FALSE(family.contains("DSEG")) << family.toStdString();

  const QFontMetrics fm(font);
  const QRect point = fm.tightBoundingRect(".");
  EXPECT_GE(point.width(), 3);
  EXPECT_GE(point.height(), 3);
  EXPECT_GE(fm.horizontalAdvance('.'), fm.horizontalAdvance('8') / 4);

  // "8.8" is three marks apart, not two digits with a speck in their gap.
  EXPECT_EQ(marks(inked_columns(font, "8.8")), 3);
  EXPECT_GT(fm.horizontalAdvance("246.98"), fm.horizontalAdvance("24698") + 3);
}
