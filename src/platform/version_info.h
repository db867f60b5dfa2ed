// Version information of a program or library file, kept in the ELF section
// ".tgf_version" and put there at build time by tgf_embed_version
// (cmake/TgfVersion.cmake). The queries follow the Windows version resource:
//
//   "\"                                    the fixed numbers (24 bytes, below)
//   "\VarFileInfo\Translation"             language/code-page pairs, 4 bytes each
//   "\StringFileInfo\080403A8\FileVersion" a GBK text ending in a zero byte
//
// Layout of the section: one tree of nodes, the root at offset 0. All numbers
// are little-endian; every node starts on a 4-byte boundary of the section.
//
//   u32 length        bytes of the whole node: header, key, value and children
//   u32 value_length  bytes of the value
//   u16 type          0 binary, 1 text (GBK with its terminating zero)
//   u16 key_length    bytes of the key (ASCII, no terminator)
//   key               then zero bytes up to a 4-byte boundary
//   value             then zero bytes up to a 4-byte boundary
//   children          nodes, up to the end of the node
//
//   root "VS_VERSION_INFO", value: u32 signature 0xFEEF04BD, u32 layout
//        version 0x00010000, u32 file version high (major << 16 | minor), u32
//        file version low (build << 16 | private), then the same two words
//        for the product version
//     "StringFileInfo"
//       "LLLLCCCC" (language and code page, upper-case hexadecimal)
//         "FileVersion", "ProductVersion", "FileDescription", ... text values
//     "VarFileInfo"
//       "Translation" binary: u16 language, u16 code page, repeated
//
// Keys compare without regard to ASCII case. The reader checks every length
// against its parent and the buffer, so any file, however broken, only gives
// "no value".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tgf {

// Bytes of the file's version information; 0 when the file is missing, not
// an ELF file of this machine's kind, damaged, or has no version section.
uint32_t version_info_size(const std::string& path);

// The version section into buf (resized to fit). False when version_info_size
// would give 0 or the file cannot be read.
bool read_version_info(const std::string& path, std::vector<uint8_t>& buf);

// The raw value at a query path: "\VarFileInfo\Translation",
// "\StringFileInfo\080403A8\FileVersion", or "\" for the fixed numbers. Text
// values keep their terminating zero. False when the path names no node or
// the buffer is broken.
bool query_version_value(const std::vector<uint8_t>& buf, std::string_view query, std::string& out);

// The file's "FileVersion" text in the string table of its first translation,
// exactly as stored (GBK); "" when any step finds nothing.
std::string file_version_text(const std::string& path);

// --- building (used by the build-time generator and by tests) ---------------

struct VersionStringTable {
  std::string lang_cp;  // "080403A8"
  std::vector<std::pair<std::string, std::string>> strings;  // key, GBK value
};

struct VersionResource {
  uint16_t file_version[4] = {};
  uint16_t product_version[4] = {};
  std::vector<std::pair<uint16_t, uint16_t>> translations;  // language, code page
  std::vector<VersionStringTable> tables;
};

std::vector<uint8_t> encode_version_resource(const VersionResource& res);

// "3.2.1.1220 beta" -> {3, 2, 1, 1220}: up to four dotted numbers from the
// start, the rest ignored; missing parts are 0.
void parse_version_numbers(std::string_view text, uint16_t out[4]);

}  // namespace tgf
