/*
 * Picks the folder for a settings file: a folder set at run time wins, then the executable's own
 * folder when it is writable, then the user's configuration folder under tgfmon, made when
 * missing.
 */
#include "config_paths.h"

#include <QDir>
#include <QFileInfo>

namespace tgf {

namespace {
QString& folder_override() {
  static QString dir;
  return dir;
}
}  // namespace

void set_config_folder(const QString& dir) { folder_override() = dir; }
QString config_folder() { return folder_override(); }

QString config_file_path(const QString& exe_path, const QString& extension) {
  const QFileInfo exe(exe_path);
  // A name without a suffix is kept whole; otherwise only the last suffix goes, so "a.b.exe" gives
  // "a.b".
  const QString base = exe.suffix().isEmpty() ? exe.fileName() : exe.completeBaseName();
  if (!folder_override().isEmpty()) return QDir(folder_override()).filePath(base + extension);
  const QString beside = exe.dir().filePath(base + extension);
  if (QFileInfo(exe.absolutePath()).isWritable()) return beside;
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty()) config = QDir::homePath() + "/.config";
  QDir().mkpath(config + "/tgfmon");
  return config + "/tgfmon/" + base + extension;
}

}  // namespace tgf
