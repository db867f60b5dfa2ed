// A report as an Excel workbook (.xlsx, through libxlsxwriter): a sheet per
// table (a month: the month, then each day), the plant's title over it,
// Chinese headings, numbers as numbers shown with the meter's decimals, the
// span's start as a date, the heading rows frozen and repeated on printed
// pages (A4 landscape, one page wide, page numbers in the footer).
#pragma once

#include <string>

#include "report_model.h"

namespace tgf::history {

// False and a Chinese reason naming the file on failure; the file is then untouched.
bool write_report_xlsx(const Report& report, const std::string& path, std::string& error);

// The row of the column headings (0-based); the rows above it hold the title.
inline constexpr int kXlsxHeaderRow = 2;

}  // namespace tgf::history
