// The version reader on any bytes: the first byte chooses whether the rest is
// a whole file (an ELF file with a version section, or not) or the section's
// contents alone. Checked: the size answer and the read agree, a query's value
// lies inside the section, the version numbers parse from any text; reads
// outside the data are the sanitizers' to catch.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "version_info.h"

namespace {

struct Scratch {
  std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/tgf_fuzz_version_" +
                     std::to_string(getpid()) + ".so";
  ~Scratch() { unlink(path.c_str()); }
};

void put(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0, "cannot write %s", path.c_str());
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    FUZZ_CHECK(n > 0, "cannot write %s", path.c_str());
    data += n, size -= static_cast<size_t>(n);
  }
  close(fd);
}

void query_all(const std::vector<uint8_t>& buf) {
  static const char* const queries[] = {
      "\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\080403A8\\FileVersion",
      "\\StringFileInfo\\040904B0\\ProductVersion", "\\\\\\", "StringFileInfo\\080403a8\\fileversion",
  };
  for (const char* q : queries) {
    std::string out;
    if (tgf::query_version_value(buf, q, out)) FUZZ_CHECK(out.size() <= buf.size(), "value larger than the section");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool whole_file = data[0] & 1;
  ++data, --size;
  if (whole_file) {
    static const Scratch scratch;
    put(scratch.path, data, size);
    const uint32_t n = tgf::version_info_size(scratch.path);
    std::vector<uint8_t> buf;
    const bool read = tgf::read_version_info(scratch.path, buf);
    FUZZ_CHECK(read == (n != 0) && buf.size() == (read ? n : buf.size()), "size %u, read %d of %zu", n, read,
               buf.size());
    if (read) {
      FUZZ_CHECK(n <= size, "a section larger than the file");
      query_all(buf);
    }
    (void)tgf::file_version_text(scratch.path);
  } else {
    const std::vector<uint8_t> buf(data, data + size);
    query_all(buf);
    uint16_t numbers[4];
    tgf::parse_version_numbers(std::string(reinterpret_cast<const char*>(data), size), numbers);
  }
  return 0;
}
