// The history page offscreen over a fixed history: the meter list, the series
// the chart draws for each range, the daily table and the exported bytes.
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDate>
#include <functional>
#include <QElapsedTimer>
#include <sys/stat.h>
#include <QFile>
#include <QLabel>
#include <QLineSeries>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTableWidget>
#include <QValueAxis>

#include "history_fixture.h"
#include "history_page.h"
#include "trend_chart.h"
#include "qt_app.h"

namespace tgf::history::testing {
namespace {

const auto* const kApp = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<>());

struct Drawn {
  int lines = 0, bands = 0;
  qsizetype line_points = 0, band_points = 0;
};

Drawn drawn(HistoryPage& page) {
  Drawn d;
  auto* view = page.findChild<QChartView*>("chart_trend");
  EXPECT_NE(view, nullptr);
  for (QAbstractSeries* s : view->chart()->series()) {
    if (auto* line = qobject_cast<QLineSeries*>(s)) {
      ++d.lines;
      d.line_points += line->count();
    } else if (auto* band = qobject_cast<QAreaSeries*>(s)) {
      ++d.bands;
      d.band_points += band->upperSeries()->count();
    }
  }
  return d;
}

class HistoryPageTest : public HistoryFixture {
 protected:
  // Three hours of com3, one reading a minute; minutes 60-69 polled without
  // an answer; the totaliser starts again from 0 at minute 150.
  void SetUp() override {
    HistoryFixture::SetUp();
    start();
    for (int m = 0; m < 180; ++m) {
      const double s = kBase + m * 60 + 10;
      request(3, s - 0.01);
      if (m >= 60 && m < 70) continue;
      const double total = m < 150 ? 1000 + m : m - 150;
      reading(3, s, 1.0 + (m % 7), total);
    }
    set_now(kBase + 180 * 60 + 5);
    store_->flush();
  }
};

TEST_F(HistoryPageTest, ShowsTheMeterAndTheSeriesOfEachRange) {
  HistoryPage page(*store_);
  page.resize(900, 600);
  page.show();
  auto* meters = page.findChild<QComboBox*>("cmb_meter");
  ASSERT_NE(meters, nullptr);
  ASSERT_EQ(meters->count(), 1);
  EXPECT_EQ(meters->itemText(0), QString("com3-(1#进水)"));
  ASSERT_TRUE(page.select_port(3));

  page.set_range(HistoryPage::day);  // minutes: the average line over the min-max band, a gap for 60-69
  Drawn d = drawn(page);
  EXPECT_EQ(d.lines, 2);
  EXPECT_EQ(d.bands, 2);
  EXPECT_EQ(d.line_points, 170);
  EXPECT_EQ(d.band_points, 170);

  page.set_range(HistoryPage::hour);  // the live hour, every reading, no band
  d = drawn(page);
  EXPECT_EQ(d.lines, 1);
  EXPECT_EQ(d.bands, 0);
  EXPECT_EQ(d.line_points, 60);

  // An hour that left the live buffer comes from the minutes in the file.
  page.set_custom_range(kBase, kBase + 30 * 60);
  d = drawn(page);
  EXPECT_EQ(d.bands, 0);
  EXPECT_EQ(d.line_points, 30);

  page.set_custom_range(kBase + 600, kBase);  // backwards: nothing drawn, a reason shown
  EXPECT_EQ(drawn(page).lines, 0);
  EXPECT_EQ(page.findChild<QLabel*>("lb_status")->text(), QString("开始时间须早于结束时间"));
}

TEST_F(HistoryPageTest, ARangeEndingNowFollowsNewReadings) {
  HistoryPage page(*store_);
  page.show();
  page.select_port(3);
  page.set_range(HistoryPage::hour);
  ASSERT_EQ(drawn(page).line_points, 60);
  for (int i = 1; i <= 5; ++i) reading(3, kBase + 180 * 60 + 5 + i, 2.0, 40.0);
  set_now(kBase + 180 * 60 + 11);
  QElapsedTimer t;
  t.start();
  while (drawn(page).line_points != 65 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(drawn(page).line_points, 65);  // redrawn by the page's own timer, nothing called
}

TEST_F(HistoryPageTest, TheDailyTableFlagsTheResetAndExportsAsCsv) {
  HistoryPage page(*store_);
  page.show();
  page.select_port(3);
  page.set_range(HistoryPage::day);
  auto* table = page.findChild<QTableWidget*>("tbl_daily");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 1);  // 14:00-17:00 in Shanghai: one local day
  EXPECT_EQ(table->item(0, 0)->text(), QString("2026-12-12"));
  EXPECT_EQ(table->item(0, 1)->text(), QString("1000.00000"));
  EXPECT_EQ(table->item(0, 2)->text(), QString("29.00000"));
  EXPECT_EQ(table->item(0, 3)->text(), QString("178.00000"));  // 1000..1149 and 0..29, the drop not counted
  EXPECT_EQ(table->item(0, 4)->text(), QString("M3"));  // the totaliser counts volume
  EXPECT_EQ(table->item(0, 5)->text(), QString("表计复位"));

  const QString trend = QString::fromStdString(folder_ + "/trend.csv");
  const QString daily = QString::fromStdString(folder_ + "/daily.csv");
  QString error;
  ASSERT_TRUE(page.export_trend(trend, &error)) << error.toStdString();
  ASSERT_TRUE(page.export_daily(daily, &error)) << error.toStdString();
  QFile t(trend), dly(daily);
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  ASSERT_TRUE(dly.open(QIODevice::ReadOnly));
  const QByteArray tb = t.readAll(), db = dly.readAll();
  EXPECT_TRUE(tb.startsWith("\xEF\xBB\xBF时间,端口,表计,"));
  EXPECT_EQ(tb.count("\r\n"), 1 + 180);  // the header and every minute of the range, gap minutes too
  EXPECT_TRUE(tb.contains("\r\n2026-12-12T14:00:00+08:00,com3,1#进水,M3/h,1,1,1,1000.00000,1,0,0\r\n"));
  EXPECT_TRUE(tb.contains("\r\n2026-12-12T15:00:00+08:00,com3,1#进水,M3/h,,,,,0,1,0\r\n"));
  EXPECT_TRUE(db.endsWith(",com3,1#进水,M3,1000.00000,29.00000,178.00000,0,10,表计复位\r\n")) << db.toStdString();

  // Written for owner and group only, whatever the umask lets through.
  const mode_t old_umask = ::umask(022);
  const QString fresh = QString::fromStdString(folder_ + "/fresh.csv");
  const bool written = page.export_trend(fresh, &error);
  ::umask(old_umask);
  ASSERT_TRUE(written) << error.toStdString();
  EXPECT_EQ(QFile::permissions(fresh) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);

  // A folder that is not there: a reason, no file.
  EXPECT_FALSE(page.export_daily(QString::fromStdString(folder_ + "/none/daily.csv"), &error));
  EXPECT_TRUE(error.contains("none")) << error.toStdString();
}

// Every export button's work once a file is chosen: the message names the
// file written (absolute), or says why nothing was; the window shows it in
// its status bar and logs it.
TEST_F(HistoryPageTest, EveryExportSaysWhereItsFileWentOrWhyNot) {
  HistoryPage page(*store_);
  page.select_port(3);
  page.set_range(HistoryPage::day);
  std::vector<std::pair<QString, bool>> told;
  QObject::connect(&page, &HistoryPage::filed, [&](const QString& m, bool ok) { told.emplace_back(m, ok); });
  const QString dir = QString::fromStdString(folder_);
  const struct {
    const char* what;
    std::function<bool(const QString&)> save;
    QString path;
    bool ok;
    QString says;
  } cases[] = {
      {"trend", [&](const QString& p) { return page.save_trend(p); }, dir + "/t.csv", true, "已导出流量趋势：" + dir + "/t.csv"},
      {"daily", [&](const QString& p) { return page.save_daily(p); }, dir + "/d.csv", true, "已导出每日用量：" + dir + "/d.csv"},
      {"report", [&](const QString& p) { page.set_report(ReportKind::day, QDate(2026, 12, 12)); return page.save_report(p); },
       dir + "/r.xlsx", true, "已导出日报表 2026-12-12：" + dir + "/r.xlsx"},
      {"report of a day without readings",
       [&](const QString& p) { page.set_report(ReportKind::day, QDate(2026, 11, 1)); return page.save_report(p); },
       dir + "/empty.pdf", false, "日报表 2026-11-01：本时段没有任何表计的读数，未导出"},
      {"daily into a missing folder", [&](const QString& p) { return page.save_daily(p); }, dir + "/none/d.csv", false,
       "每日用量未导出：无法写入 " + dir + "/none/d.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    told.clear();
    EXPECT_EQ(c.save(c.path), c.ok);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].first.startsWith(c.says)) << told[0].first.toStdString();
    EXPECT_EQ(told[0].second, c.ok);
    EXPECT_EQ(page.findChild<QLabel*>("lb_status")->text(), told[0].first);
    EXPECT_EQ(QFile::exists(c.path), c.ok);
  }
}

// The pixels of ink of the character drawn in `font`.
int ink(const QFont& font, QChar ch) {
  QImage img(96, 96, QImage::Format_Grayscale8);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 96, 96), Qt::AlignCenter, QString(ch));
  }
  int n = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) n += qGray(img.pixel(x, y)) < 128;
  return n;
}

TEST(TrendChartTitle, NamesTheFlowPerHourInAFaceThatDrawsEveryCharacterLegibly) {
  struct Case {
    const char* unit;
    const char* title;
  };
  for (const Case& c : {Case{"M3", "流量 (M3/h)"}, Case{"M3/h", "流量 (M3/h)"}, Case{"L/min", "流量 (L/min)"},
                        Case{"", "流量"}}) {
    TrendChart chart;
    chart.show_trend({}, 0, 60000, QString::fromUtf8(c.unit));
    auto* axis = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).value(0));
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->titleText(), QString::fromUtf8(c.title)) << c.unit;
    const QFont font = axis->titleFont();
    const QRawFont han = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    const QRawFont latin = QRawFont::fromFont(font, QFontDatabase::Latin);
    for (QChar ch : axis->titleText()) {
      if (ch.isSpace()) continue;
      EXPECT_TRUE(han.supportsCharacter(ch) || latin.supportsCharacter(ch))
          << "U+" << std::hex << static_cast<int>(ch.unicode()) << " in " << font.family().toStdString();
      if (ch.unicode() >= 0x4e00) {
        // The CJK face has no bold: a bold title is the face smeared wider,
        // which fills a dense character like 量 into a block.
        QFont regular = font;
        regular.setBold(false);
        EXPECT_LT(ink(font, ch), ink(regular, ch) * 1.15)
            << "U+" << std::hex << static_cast<int>(ch.unicode()) << " is smeared";
      }
    }
  }
}


// Another station's meter with the same port number as com3 here: listed
// after this PC's, its own trend and daily table, its own CSV rows.
TEST_F(HistoryPageTest, ListsAnotherStationsMeterAndExportsItsRows) {
  for (int m = 0; m < 30; ++m) {
    Reading r;
    r.time = at(kBase + m * 60 + 20);
    r.port = 3;
    r.name = "远端";
    r.unit = "M3";
    r.flow = 40.0 + m;
    r.total = 5000 + m;
    r.total_text = std::to_string(5000 + m) + ".0";
    store_->on_remote_reading("plant/pc2", r);
  }
  store_->flush();
  HistoryPage page(*store_);
  page.show();
  auto* meters = page.findChild<QComboBox*>("cmb_meter");
  ASSERT_NE(meters, nullptr);
  ASSERT_EQ(meters->count(), 2);
  EXPECT_EQ(meters->itemText(0), QString("com3-(1#进水)"));
  EXPECT_EQ(meters->itemText(1), QString("plant/pc2 com3-(远端)"));
  EXPECT_FALSE(page.select_meter("plant/pc9", 3));
  ASSERT_TRUE(page.select_meter("plant/pc2", 3));
  EXPECT_EQ(meters->currentIndex(), 1);
  page.set_range(HistoryPage::day);
  auto* table = page.findChild<QTableWidget*>("tbl_daily");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->item(0, 1)->text(), QString("5000.0"));
  EXPECT_EQ(table->item(0, 2)->text(), QString("5029.0"));
  EXPECT_EQ(table->item(0, 3)->text(), QString("29.0"));

  const QString trend = QString::fromStdString(folder_ + "/remote-trend.csv");
  const QString daily = QString::fromStdString(folder_ + "/remote-daily.csv");
  QString error;
  ASSERT_TRUE(page.export_trend(trend, &error)) << error.toStdString();
  ASSERT_TRUE(page.export_daily(daily, &error)) << error.toStdString();
  QFile t(trend), dly(daily);
  ASSERT_TRUE(t.open(QIODevice::ReadOnly));
  ASSERT_TRUE(dly.open(QIODevice::ReadOnly));
  const QByteArray tb = t.readAll(), db = dly.readAll();
  EXPECT_EQ(tb.count("\r\n"), 1 + 30) << tb.toStdString();  // its own minutes, none of com3 here
  EXPECT_TRUE(tb.contains("\r\n2026-12-12T14:00:00+08:00,plant/pc2 com3,远端,M3,40,40,40,5000.0,1,0,0\r\n"))
      << tb.toStdString();
  EXPECT_FALSE(tb.contains(",com3,1#进水,"));
  EXPECT_TRUE(db.endsWith(",plant/pc2 com3,远端,M3,5000.0,5029.0,29.0,0,0,\r\n")) << db.toStdString();
  // This PC's com3 is still its own.
  ASSERT_TRUE(page.select_port(3));
  EXPECT_EQ(meters->currentIndex(), 0);
  EXPECT_EQ(table->item(0, 1)->text(), QString("1000.00000"));
}

}  // namespace
}  // namespace tgf::history::testing
