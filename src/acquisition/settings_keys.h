// Names of the settings file's section and keys, in the order the save writes them.
#pragma once

namespace keys {
inline constexpr const char* section = "system";
inline constexpr const char* fresh = "fresh";      // poll period in ms (text as typed)
inline constexpr const char* fs = "fs";            // default full scale (text as typed)
inline constexpr const char* rate = "rate";        // baud rate list index
inline constexpr const char* len = "len";          // data length list index
inline constexpr const char* ignore = "ignore";    // port filter on/off
inline constexpr const char* ports = "ports";      // port filter list
inline constexpr const char* odd = "odd";          // parity list index
inline constexpr const char* quit = "quit";        // confirm on exit
inline constexpr const char* ig_type = "ig_type";  // 0 ignore listed, 1 open only listed
inline constexpr const char* autostart = "autostart";  // the window starts polling by itself
}  // namespace keys
