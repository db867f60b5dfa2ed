// A report as printed pages: A4 landscape, the plant's title and the period
// on each table's first page, the column headings repeated on every page,
// total rows per unit, lines to sign, page numbers "第 i 页，共 n 页". The
// same painting goes to a PDF file (QPdfWriter) and to a printer.
#pragma once

#include <string>

#include "report_model.h"

class QPagedPaintDevice;

namespace tgf::history {

// The page layout the report is made for (A4 landscape, 12 mm margins).
void set_report_page_layout(QPagedPaintDevice& device);
// Paints every page on a device whose layout is set; returns the page count.
int paint_report(const Report& report, QPagedPaintDevice& device);
// Needs a QGuiApplication (fonts). False and a Chinese reason on failure.
bool write_report_pdf(const Report& report, const std::string& path, std::string& error);

}  // namespace tgf::history
