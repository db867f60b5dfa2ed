#include "definitions_check.h"

#include <QTemporaryFile>

#include "cls_dev.h"
#include "profile.h"

namespace tgf {

std::optional<std::string> first_bad_definition(const std::string& file_bytes) {
  // Read through the same profile layer as at start-up, so that case, blanks
  // and sections count exactly as they will then.
  QTemporaryFile scratch;
  if (!scratch.open() || scratch.write(file_bytes.data(), static_cast<qint64>(file_bytes.size())) !=
                             static_cast<qint64>(file_bytes.size()) || !scratch.flush())
    throw ProfileError(scratch.fileName().toStdString(),
                       "无法检查串口定义：临时文件写入失败（" + scratch.errorString().toStdString() + "）");
  const ProfileFile defs(scratch.fileName().toStdString());
  for (int n = 0; n < 256; ++n) {
    const std::string key = "com" + std::to_string(n);
    const std::string line = defs.read_string("com", key, "");
    if (line.empty()) continue;
    CTgfDev dev;
    try {
      dev.parse_definition(line);
    } catch (const DefinitionError& e) {
      return key + " 的定义第" + std::to_string(e.field + 1) + "项 " + e.what();
    }
  }
  return std::nullopt;
}

}  // namespace tgf
