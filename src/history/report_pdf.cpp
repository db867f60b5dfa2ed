/*
 * Lays out a report on landscape A4 pages and paints it through Qt. Painter first splits every
 * table into pages: each table starts a fresh page with the title and span, every page repeats the
 * column headings, and a table's last page carries the signature lines. Only then does it paint,
 * so each footer can give the page count. Heights are in millimetres, turned into pixels from the
 * device's logical DPI. write_report_pdf paints into memory and places the bytes with
 * write_report_file.
 */
#include "report_pdf.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include "daily_consumption.h"
#include "local_time.h"
#include "report_file.h"

namespace tgf::history {

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

struct Column {
  const char* heading;
  double weight;
  Qt::Alignment align;
};
// Column widths are shares of the page width by weight; the order must match line_cells and
// total_cells, which fill fourteen cells each.
const Column kColumns[] = {
    {"端口", 0.6, Qt::AlignLeft},      {"表计", 1.5, Qt::AlignLeft},      {"单位", 0.55, Qt::AlignLeft},
    {"首次读数", 1.35, Qt::AlignRight}, {"末次读数", 1.35, Qt::AlignRight}, {"用量", 1.2, Qt::AlignRight},
    {"最小流量", 0.95, Qt::AlignRight}, {"平均流量", 0.95, Qt::AlignRight}, {"最大流量", 0.95, Qt::AlignRight},
    {"流量单位", 0.8, Qt::AlignLeft},  {"离线分钟", 0.8, Qt::AlignRight}, {"备注", 1.0, Qt::AlignLeft},
    {"报警次数", 0.8, Qt::AlignRight}, {"报警分钟", 0.8, Qt::AlignRight},
};
constexpr int kColumnCount = sizeof kColumns / sizeof *kColumns;

// The faces that hold Chinese on a Debian desktop, then whatever Qt finds.
QFont report_font(double points, bool bold = false) {
  QFont f;
  // Qt tries the families in order, falling back to later ones when a face is not installed.
  f.setFamilies({"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC", "Droid Sans Fallback", "sans-serif"});
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

// This takes the date, then the five characters from index 11 of the ISO text, which are its hours
// and minutes.
std::string clock_text(std::int64_t s) { return local_date(s) + " " + iso_local(s).substr(11, 5); }

QStringList line_cells(const ReportLine& l) {
  const auto fixed = [](double v, int d) { return qs(format_fixed(v, d)); };
  return {QString("com%1").arg(l.port),
          qs(l.name),
          qs(l.unit),
          l.has_total ? fixed(l.first_total, l.decimals) : "—",
          l.has_total ? fixed(l.last_total, l.decimals) : "—",
          l.has_total ? fixed(l.consumption, l.decimals) : "—",
          l.has_flow ? fixed(l.flow_min, l.flow_decimals) : "—",
          l.has_flow ? fixed(l.flow_avg, l.flow_decimals) : "—",
          l.has_flow ? fixed(l.flow_max, l.flow_decimals) : "—",
          qs(l.flow_unit),
          QString::number(l.offline_minutes()),
          qs(l.note()),
          QString::number(l.alarms),
          QString::number(l.alarm_minutes())};
}

QStringList total_cells(const UnitTotal& u) {
  // A total row leaves the port empty, puts the meter count under 表计 and the sum under 用量.
  return {"", QString("合计（%1 台）").arg(u.meters), qs(u.unit), "", "", qs(format_fixed(u.consumption, u.decimals)),
          "", "", "", "", "", u.reset ? "含复位表计" : "", "", ""};
}

// One printed row: the cells and whether they are a total.
struct Row {
  QStringList cells;
  bool total = false;
};

// Which rows of which table a page holds; decided before painting so that
// every page can say how many there are.
struct Page {
  std::size_t table = 0;
  bool first_of_table = false;
  std::vector<Row> rows;
  bool signatures = false;
};

class Painter {
 public:
  Painter(const Report& report, QPagedPaintDevice& device) : report_(report), device_(device) {
    const QRect page = device.pageLayout().paintRectPixels(device.logicalDpiX());
    width_ = page.width();
    height_ = page.height();
    // Device pixels per millimetre: at the PDF's 300 dpi, 300 / 25.4 ≈ 11.8, so a 7 mm row is
    // about 83 pixels.
    mm_ = device.logicalDpiX() / 25.4;
    row_h_ = 7.0 * mm_;
    title_h_ = 22.0 * mm_;
    footer_h_ = 8.0 * mm_;
    sign_h_ = 16.0 * mm_;
  }

  std::vector<Page> paginate() const {
    std::vector<Page> pages;
    for (std::size_t t = 0; t < report_.tables.size(); ++t) {
      std::vector<Row> rows;
      for (const ReportLine& l : report_.tables[t].lines) rows.push_back({line_cells(l), false});
      for (const UnitTotal& u : report_.tables[t].totals) rows.push_back({total_cells(u), true});
      Page page{t, true, {}, false};
      // A table's first page spends the title block and heading row, a later page only the heading
      // row. On A4 landscape with 12 mm margins the height is 186 mm and the limit 178 mm:
      // starting at 22 + 7 = 29 mm, 21 lines fit on the first page and 24 on each later one.
      double used = title_h_ + row_h_;
      for (Row& r : rows) {
        if (used + row_h_ > height_ - footer_h_) {
          pages.push_back(std::move(page));
          page = Page{t, false, {}, false};
          used = row_h_;
        }
        page.rows.push_back(std::move(r));
        used += row_h_;
      }
      // When the signature block no longer fits under the last rows, it goes on a page of its own,
      // which still shows the heading row.
      if (used + sign_h_ > height_ - footer_h_) {
        pages.push_back(std::move(page));
        page = Page{t, false, {}, false};
      }
      page.signatures = true;
      pages.push_back(std::move(page));
    }
    return pages;
  }

  int paint() {
    const std::vector<Page> pages = paginate();
    QPainter p(&device_);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // The device starts with a page, so a new one is asked for only between pages.
      if (i > 0) device_.newPage();
      paint_page(p, pages[i], static_cast<int>(i) + 1, static_cast<int>(pages.size()));
    }
    return static_cast<int>(pages.size());
  }

 private:
  void paint_page(QPainter& p, const Page& page, int number, int count) {
    const ReportTable& t = report_.tables[page.table];
    double y = 0;
    if (page.first_of_table) {
      p.setFont(report_font(16, true));
      p.drawText(QRectF(0, 0, width_, 10 * mm_), Qt::AlignCenter, qs(report_.title));
      p.setFont(report_font(10));
      const QString sub = qs(report_kind_name(report_.period.kind) + "　" + t.span.caption + "　（" +
                             clock_text(t.span.from) + " 至 " + clock_text(t.span.to) + "）");
      p.drawText(QRectF(0, 11 * mm_, width_, 7 * mm_), Qt::AlignLeft | Qt::AlignVCenter, sub);
      p.drawText(QRectF(0, 11 * mm_, width_, 7 * mm_), Qt::AlignRight | Qt::AlignVCenter,
                 qs("制表时间 " + clock_text(report_.made_at)));
      y = title_h_;
    }
    double total_weight = 0;
    for (const Column& c : kColumns) total_weight += c.weight;
    std::vector<double> xs{0};
    // xs holds each column's left edge and, last, the table's right edge, so cell c spans xs[c] to
    // xs[c+1].
    for (const Column& c : kColumns) xs.push_back(xs.back() + width_ * c.weight / total_weight);

    const auto draw_row = [&](const QStringList& cells, bool heading, bool bold) {
      if (heading) p.fillRect(QRectF(0, y, width_, row_h_), QColor(0xDD, 0xEB, 0xF7));
      p.setFont(report_font(9, heading || bold));
      for (int c = 0; c < kColumnCount; ++c) {
        const QRectF cell(xs[c], y, xs[c + 1] - xs[c], row_h_);
        p.drawRect(cell);
        const Qt::Alignment a = heading ? Qt::AlignHCenter : kColumns[c].align;
        // Text is inset 1.2 mm from the cell's sides; cells.value returns an empty string for a
        // cell the row lacks.
        p.drawText(cell.adjusted(1.2 * mm_, 0, -1.2 * mm_, 0), a | Qt::AlignVCenter, cells.value(c));
      }
      y += row_h_;
    };
    p.setPen(QPen(Qt::black, 0.2 * mm_));
    QStringList headings;
    for (const Column& c : kColumns) headings << c.heading;
    draw_row(headings, true, true);
    for (const Row& r : page.rows) draw_row(r.cells, false, r.total);
    // A table with no meters still gets its first page, marked as having no records.
    if (page.rows.empty() && page.first_of_table && t.lines.empty()) {
      p.setFont(report_font(9));
      p.drawText(QRectF(0, y, width_, row_h_), Qt::AlignCenter, "本时段没有记录");
      y += row_h_;
    }
    if (page.signatures) {
      p.setFont(report_font(10));
      const double sy = y + 6 * mm_;
      const QStringList who = {"抄表：", "审核：", "负责人："};
      for (int i = 0; i < who.size(); ++i)
        p.drawText(QRectF(width_ * i / 3.0, sy, width_ / 3.0, 8 * mm_), Qt::AlignLeft | Qt::AlignVCenter,
                   who[i] + "____________________");
    }
    p.setFont(report_font(9));
    // The footer sits at the bottom of the paint rect, with the page number centred and the period
    // at the right.
    p.drawText(QRectF(0, height_ - footer_h_, width_, footer_h_), Qt::AlignCenter | Qt::AlignBottom,
               QString("第 %1 页，共 %2 页").arg(number).arg(count));
    p.drawText(QRectF(0, height_ - footer_h_, width_, footer_h_), Qt::AlignRight | Qt::AlignBottom,
               qs(report_kind_name(report_.period.kind) + " " + report_.period.text));
  }

  const Report& report_;
  QPagedPaintDevice& device_;
  double width_ = 0, height_ = 0, mm_ = 1, row_h_ = 0, title_h_ = 0, footer_h_ = 0, sign_h_ = 0;
};

}  // namespace

void set_report_page_layout(QPagedPaintDevice& device) {
  // Margins are in millimetres, leaving a 273 by 186 mm paint rect that Painter reads.
  device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(12, 12, 12, 12),
                                   QPageLayout::Millimeter));
}

int paint_report(const Report& report, QPagedPaintDevice& device) { return Painter(report, device).paint(); }

bool write_report_pdf(const Report& report, const std::string& path, std::string& error) {
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    // The resolution sets the logical DPI that Painter uses to turn millimetres into pixels.
    pdf.setResolution(300);
    pdf.setTitle(qs(report.title + " " + report_kind_name(report.period.kind) + " " + report.period.text));
    pdf.setCreator("tgfmon");
    set_report_page_layout(pdf);
    paint_report(report, pdf);
  }
  return write_report_file(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), error);
}

}  // namespace tgf::history
