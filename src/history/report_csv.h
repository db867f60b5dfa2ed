// A report as CSV, as the history's other exports: UTF-8 with a byte-order
// mark, CR LF, one header line; one row per meter and span, then the span's
// total rows (表计 "合计").
#pragma once

#include <string>

#include "report_model.h"

namespace tgf::history {

std::string report_csv(const Report& report);

}  // namespace tgf::history
