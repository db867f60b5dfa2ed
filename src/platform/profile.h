// Settings files in the Windows profile ("INI") format, kept as GBK bytes.
//
//   [section]
//   key=value
//   ; comment
//
// Section and key names compare without regard to ASCII case (double-byte GBK
// characters compare exactly); blanks around names and values are dropped on
// read; a UTF-8 mark at the start of the file is passed over and kept. Every
// read looks at the file as it is now, so edits by other programs are seen at
// once. A write keeps every other byte of the file as it was: the
// key's line is rewritten in place, or the key goes after the last key of its
// section, or a new section goes at the end. Lines the layer writes end in
// CR LF, and the file is replaced atomically, so a failed write leaves the old
// file whole.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tgf {

// A settings or definitions file that cannot be read or written. what() is
// UTF-8 and names the file and the system's reason.
class ProfileError : public std::runtime_error {
 public:
  ProfileError(std::string path, const std::string& message)
      : std::runtime_error(message), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class ProfileFile {
 public:
  explicit ProfileFile(std::string path);

  // A missing or unreadable file, a missing section or a missing key gives def.
  std::string read_string(std::string_view section, std::string_view key,
                          std::string_view def) const;
  // The stored text through str_to_int; def when absent or not a whole number.
  int read_int(std::string_view section, std::string_view key, int def) const;
  // Stored as an integer: non-zero is true.
  bool read_bool(std::string_view section, std::string_view key, bool def) const;

  // Each write replaces the file at once; throws ProfileError when the file
  // cannot be written (the old file then stays as it was), when the value holds
  // a line break (it would split the line into other keys), or when a name
  // would not read back as itself: a line break, blanks around it, a key that
  // is empty, holds '=' or starts with ';' or '[', a section name ending in an
  // incomplete GBK character.
  void write_string(std::string_view section, std::string_view key, std::string_view value);
  void write_int(std::string_view section, std::string_view key, int value);
  void write_bool(std::string_view section, std::string_view key, bool value);  // "1" / "0"

  std::string path() const { return path_; }

 private:
  std::string path_;
};

// A settings or definitions text already read: the same reading rules as
// ProfileFile, without going back to the disk for each key.
class ProfileText {
 public:
  explicit ProfileText(std::string bytes);
  std::string read_string(std::string_view section, std::string_view key, std::string_view def) const;

 private:
  std::string text_;
};

// Called with the section and key of every read, of files and texts alike,
// when set; nullptr (the default) stops it. It lets a check list every key the
// program knows, so that none goes undocumented. Set it while no other thread
// reads settings.
using KeyReadObserver = void (*)(std::string_view section, std::string_view key);
void set_key_read_observer(KeyReadObserver observer);

// The whole file as bytes; throws ProfileError naming the file when it cannot
// be opened or read.
std::string read_file_bytes(const std::string& path);

// Replaces the file with bytes: a temporary file in the same folder, flushed to
// disk, then renamed over the old one. A symbolic link is followed, so the
// link stays and its target is replaced (or made). A pipe or device at the path
// is refused, not replaced, and so is a file this user may not write (though
// the folder would allow the rename). The new file keeps the old one's mode,
// and its owner and group where this user may set them. Throws ProfileError on
// failure; the old file is then untouched and no temporary file is left behind.
// A new file gets `new_mode` under the umask (0666: the umask alone decides).
void write_file_atomically(const std::string& path, std::string_view bytes, unsigned new_mode = 0666);

}  // namespace tgf
