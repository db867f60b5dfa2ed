// Draws the maker's logo for the about dialog and writes it as a 160 x 42
// baseline JPEG with three components (YCbCr), the form the dialog expects.
// Run once by hand; its output is kept as src/resources/logo.jpg:
//
//   cmake -S tools/make_logo -B /tmp/make_logo && cmake --build /tmp/make_logo
//   QT_QPA_PLATFORM=offscreen /tmp/make_logo/make_logo src/resources/logo.jpg
//
// The Chinese name needs a CJK font (Debian fonts-wqy-microhei).
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "../tool_args.h"

namespace {

QImage draw_logo() {
  QImage img(160, 42, QImage::Format_RGB888);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // The mark: a target disc crossed by a flow arrow.
  const QColor blue(0, 64, 160), red(200, 30, 30);
  p.setPen(Qt::NoPen);
  p.setBrush(blue);
  p.drawEllipse(QPointF(21, 21), 18, 18);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(21, 21), 12, 12);
  p.setBrush(red);
  p.drawEllipse(QPointF(21, 21), 6, 6);
  QPainterPath arrow;
  arrow.moveTo(2, 19);
  arrow.lineTo(30, 19);
  arrow.lineTo(30, 14);
  arrow.lineTo(40, 21);
  arrow.lineTo(30, 28);
  arrow.lineTo(30, 23);
  arrow.lineTo(2, 23);
  arrow.closeSubpath();
  p.setBrush(QColor(0, 150, 200));
  p.drawPath(arrow);

  QFont cn("WenQuanYi Micro Hei");
  cn.setPixelSize(20);
  cn.setBold(true);
  p.setFont(cn);
  p.setPen(blue);
  p.drawText(QRect(46, 1, 112, 24), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("泽霖仪表"));

  QFont en("DejaVu Sans");
  en.setPixelSize(10);
  en.setBold(true);
  en.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  p.setFont(en);
  p.setPen(red);
  p.drawText(QRect(46, 26, 112, 14), Qt::AlignLeft | Qt::AlignVCenter, "ZEL METER");
  p.end();
  return img;
}

bool write_jpeg(const QImage& img, const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(img.width());
  cinfo.image_height = static_cast<JDIMENSION>(img.height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // YCbCr, baseline Huffman, not progressive
  jpeg_set_quality(&cinfo, 92, TRUE);
  cinfo.optimize_coding = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.constScanLine(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = tgf::tools::check_args(argc, argv,
                                                "usage: make_logo OUT.jpg [PREVIEW.png]\n"
                                                "Draws the about dialog's logo as a 160 x 42 JPEG (and a 4x PNG preview).\n",
                                                1, 2);
      status >= 0)
    return status;
  QGuiApplication app(argc, argv);
  QImage logo = draw_logo();
  if (!write_jpeg(logo, argv[1])) {
    std::perror(argv[1]);
    return 1;
  }
  // A four-times enlargement for looking at the drawing.
  if (argc == 3 && !logo.scaled(logo.size() * 4).save(argv[2])) return 1;
  return 0;
}
