// A file's bytes written and read back whole, for tests of the files the
// program writes.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline void put_file_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
