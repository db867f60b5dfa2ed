// The check the settings save makes before it writes a definitions file: every
// port's line must convert by the device's own rules, or the meter would show
// numbers decoded with the wrong scale after the next start.
#pragma once

#include <optional>
#include <string>

namespace tgf {

// The first port (0..255) whose line in the file's [com] section would not
// convert, as a sentence for the operator in UTF-8, e.g.
//   com43 的定义第2项 "5O0" 不是数字
// nullopt when every line converts. The bytes are read exactly as start-up
// reads the file. Throws ProfileError when the bytes cannot be checked (no room
// for the scratch copy).
std::optional<std::string> first_bad_definition(const std::string& file_bytes);

}  // namespace tgf
