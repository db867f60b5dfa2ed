// Where the settings (.ini), definitions (.cfg) and history files live: beside
// the executable when its folder is writable, else $XDG_CONFIG_HOME/tgfmon/, or
// in the folder the command line names.
#pragma once

#include <QString>

namespace tgf {

// The folder given with --config; empty restores the rule above.
void set_config_folder(const QString& dir);
QString config_folder();

// The executable's base name with `extension` (".ini") in the folder the rule
// picks; the fallback folder is made when missing.
QString config_file_path(const QString& exe_path, const QString& extension);

}  // namespace tgf
