// The program's names as the operator sees them (UTF-8).
#pragma once

namespace tgf {

// The application title: plain message dialogs, the about dialog's caption,
// the task bar entry of the desktop file.
inline constexpr const char* application_title = "ZEL电子靶流量计RS485通讯程序";

}  // namespace tgf
