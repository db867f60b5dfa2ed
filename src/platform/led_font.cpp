#include "led_font.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QStringList>

QString user_font_dir() {
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return QDir(xdg).filePath("fonts");
  return QDir::home().filePath(".local/share/fonts");
}

bool register_led_font(const QString& ttf_path) {
  const QFileInfo file(ttf_path);
  if (!file.isFile()) return false;
  // Every window registers at start; the same file is loaded into the font
  // database only once per process.
  static QHash<QString, QString> family_of;
  const QString key = file.canonicalFilePath();
  if (const auto it = family_of.constFind(key); it != family_of.constEnd()) {
    QFont::removeSubstitutions(QString::fromLatin1(led_face_name));
    QFont::insertSubstitution(QString::fromLatin1(led_face_name), *it);
    return true;
  }
  const int id = QFontDatabase::addApplicationFont(ttf_path);
  if (id < 0) return false;
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) return false;
  family_of.insert(key, families.first());
  QFont::removeSubstitutions(QString::fromLatin1(led_face_name));
  QFont::insertSubstitution(QString::fromLatin1(led_face_name), families.first());
  return true;
}

void install_font_substitutions() {
  // Only installed faces go in, so that the first entry is the one used and a
  // missing face never hides a present one.
  const QStringList installed = QFontDatabase::families();
  auto present = [&](const QStringList& wanted) {
    QStringList out;
    for (const QString& f : wanted)
      if (installed.contains(f, Qt::CaseInsensitive)) out << f;
    return out;
  };
  const QStringList cjk = present({"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC",
                                   "Source Han Sans SC", "WenQuanYi Zen Hei", "AR PL UMing CN",
                                   "Droid Sans Fallback"});
  const QStringList sans = present({"DejaVu Sans", "Liberation Sans", "Noto Sans", "FreeSans"});
  const QString song = QString::fromUtf8("宋体");
  if (!cjk.isEmpty()) {
    QFont::removeSubstitutions(song);
    QFont::insertSubstitutions(song, cjk);
    QFont::removeSubstitutions("SimSun");
    QFont::insertSubstitutions("SimSun", cjk);
  }
  if (!sans.isEmpty()) {
    QFont::removeSubstitutions("Tahoma");
    QFont::insertSubstitutions("Tahoma", sans);
  }
}

