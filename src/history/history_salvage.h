// Rescues what can still be read of a damaged history file into a new one:
// per meter, the rows up to a damaged page, then on from the first key past
// it that reads again.
#pragma once

#include <cstdint>
#include <string>

namespace tgf::history {

class HistoryDb;

// Copies the readable minute rows of `damaged` (and the snapshots of
// writers other than `except_writer`) into `into`; returns how many rows were
// saved. A file that does not open at all saves nothing. Never throws for
// the damaged file; a failing write into `into` throws DbError.
std::int64_t salvage_rows(const std::string& damaged, HistoryDb& into, std::int64_t except_writer);

}  // namespace tgf::history
