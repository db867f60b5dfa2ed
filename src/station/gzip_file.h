// One file into gzip format (what zcat and zgrep read) through zlib, on the
// caller's thread. Nothing half-written is left behind: on any failure the
// output is removed and the input is untouched.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

namespace tgf {

// Writes some bytes to a descriptor as ::write does (tests put a full disk here).
using WriteBytes = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

struct GzipJob {
  std::string from;         // the plain file
  std::string to;           // made (0640) and synced; removed on failure
  std::string keep_before;  // when it exists, its bytes come first (an earlier gzip member of the same day)
  int level = 1;            // zlib's 1..9
  WriteBytes write;         // null: ::write
  const std::atomic<bool>* cancel = nullptr;  // set: give up soon (the program is stopping)
};

struct GzipResult {
  std::string error;           // empty: done; else a sentence naming the file and the cause
  std::uint64_t read = 0;      // bytes of `from` compressed
  std::uint64_t written = 0;   // bytes of `to`
};

GzipResult gzip_file(const GzipJob& job);

}  // namespace tgf
