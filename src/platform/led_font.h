// Fonts the window's layout names but a Linux desktop does not have under those
// names: the LED face "DigifaceWide" of the panels, "宋体" and "Tahoma".
#pragma once

#include <QString>

// The user's own font folder: $XDG_DATA_HOME/fonts, else ~/.local/share/fonts.
QString user_font_dir();

// Makes the running program see the face in ttf_path and maps the name
// "DigifaceWide" to it. False when the file is missing or not a font.
bool register_led_font(const QString& ttf_path);

// Maps "宋体" to an installed CJK face and "Tahoma" to a sans face.
void install_font_substitutions();

// The name the value and total labels ask for.
inline constexpr const char* led_face_name = "DigifaceWide";

