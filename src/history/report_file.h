// Putting a report file in place: written beside its final name and renamed
// over it, so that a report that fails half-way (disk full, a killed timer)
// leaves no torn file and an older report stays whole. A new file is for its
// owner and group, as the history's CSV exports; an existing one keeps its mode.
#pragma once

#include <string>
#include <string_view>

namespace tgf::history {

// A temporary name in the same folder (so that the rename cannot cross file systems).
std::string temporary_beside(const std::string& path);
// Renames `temporary` to `path`; false and a Chinese reason naming `path` on
// failure (the temporary file is then removed).
bool put_in_place(const std::string& temporary, const std::string& path, std::string& error);
// The bytes into a temporary file, then put_in_place.
bool write_report_file(const std::string& path, std::string_view bytes, std::string& error);

// "无法写入 PATH：REASON" with the system's reason in Chinese where it is a common one.
std::string write_failure(const std::string& path, int err);

}  // namespace tgf::history
