// F1 in the window opens the operator's guide: every page and task an operator
// meets is in it, each picture it shows comes with the program, and a second F1
// raises the same window instead of stacking another.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>

#include "guide_dialog.h"
#include "window_fixture.h"

namespace {

class GuideTest : public WindowTest {
 protected:
  tgf::GuideDialog* press_f1() {
    win->show();
    win->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(win.get()));
    QTest::keyClick(win.get(), Qt::Key_F1);
    QApplication::processEvents();
    return win->findChild<tgf::GuideDialog*>();
  }
};

TEST_F(GuideTest, F1ShowsTheGuideWithEveryPageAndTask) {
  tgf::GuideDialog* guide = press_f1();
  ASSERT_TRUE(guide) << "F1 opened nothing";
  EXPECT_TRUE(guide->isVisible());
  EXPECT_EQ(guide->windowTitle(), QString::fromUtf8("操作说明"));
  const QString text = guide->browser()->toPlainText();
  // The tasks an operator meets, by the words the window shows.
  for (const char* word : {"开始", "停止", "面板", "串口状态", "总览", "报警", "确认", "历史趋势", "报表",
                           "日报表", "设置", "保存", "报警限值", "丢包率", "脱机", "F1"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(word))) << word;
  EXPECT_GT(text.size(), 2000) << "the guide itself, not a placeholder";

  QTest::keyClick(win.get(), Qt::Key_F1);
  QApplication::processEvents();
  EXPECT_EQ(win->findChildren<tgf::GuideDialog*>().size(), 1) << "one guide window";
}

// The pictures the guide names travel inside the program: installed or not,
// F1 shows them, and the guide built in is the one in docs/.
TEST_F(GuideTest, EveryPictureOfTheGuideComesWithTheProgram) {
  tgf::GuideDialog guide;
  QFile built_in(":/guide/guide.md");
  ASSERT_TRUE(built_in.open(QIODevice::ReadOnly));
  const QString markdown = QString::fromUtf8(built_in.readAll());
  QFile source(QString::fromUtf8(TGF_SOURCE_DIR "/docs/操作说明.md"));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  EXPECT_EQ(markdown, QString::fromUtf8(source.readAll())) << "rebuild: the program carries an older guide";
  const QRegularExpression image(R"(!\[[^\]]*\]\(([^)\s]+)\))");
  int pictures = 0;
  for (auto it = image.globalMatch(markdown); it.hasNext();) {
    const QString target = it.next().captured(1);
    const QUrl url = tgf::GuideDialog::source().resolved(QUrl(target));
    const QVariant loaded = guide.browser()->loadResource(QTextDocument::ImageResource, url);
    QImage picture;
    if (loaded.canConvert<QImage>()) picture = loaded.value<QImage>();
    if (picture.isNull() && loaded.canConvert<QByteArray>()) picture.loadFromData(loaded.toByteArray());
    EXPECT_FALSE(picture.isNull()) << target.toStdString();
    ++pictures;
  }
  EXPECT_GE(pictures, 6) << "a picture for each page";
}

}  // namespace
