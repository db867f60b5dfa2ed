/*
 * Compresses one file into gzip format, streaming it through zlib in fixed chunks. Fd closes its
 * descriptor on every early return unless it was released, and fail records the error and removes
 * the output once it exists. The bytes of keep_before, when that file exists, are copied first
 * unchanged as an earlier gzip member. Then the input is deflated, and the output is synced and
 * closed before success is returned.
 */
#include "gzip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tgf {

namespace {

// This is the size of both the input and output buffers, so each read or deflate round moves at
// most 256 KiB.
constexpr std::size_t kChunk = 256 * 1024;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up so the destructor skips it, letting the final close be checked.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

GzipResult gzip_file(const GzipJob& job) {
  GzipResult r;
  const WriteBytes write = job.write ? job.write : WriteBytes([](int fd, const void* p, std::size_t n) {
    return ::write(fd, p, n);
  });
  bool made_output = false;
  auto fail = [&](const std::string& what) {
    r.error = what;
    // made_output keeps a failure to open `to` from deleting a file that was already there under
    // that name.
    if (made_output) ::unlink(job.to.c_str());
    return r;
  };

  Fd in(::open(job.from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail("读取 " + job.from + " 失败：" + errno_text(errno));
  Fd out(::open(job.to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640));
  if (out.get() < 0) return fail("创建 " + job.to + " 失败：" + errno_text(errno));
  made_output = true;

  auto put = [&](const unsigned char* p, std::size_t n) -> bool {
    while (n > 0) {
      const ssize_t w = write(out.get(), p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of zero bytes is reported as a full disk, so the error text means something.
        if (w == 0) errno = ENOSPC;
        return false;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
      r.written += static_cast<std::uint64_t>(w);
    }
    return true;
  };
  auto cancelled = [&] { return job.cancel && job.cancel->load(std::memory_order_relaxed); };

  std::vector<unsigned char> ibuf(kChunk), obuf(kChunk);
  if (!job.keep_before.empty()) {
    Fd before(::open(job.keep_before.c_str(), O_RDONLY | O_CLOEXEC));
    // A missing keep_before (ENOENT) only means there is nothing to put first.
    if (before.get() < 0 && errno != ENOENT) return fail("读取 " + job.keep_before + " 失败：" + errno_text(errno));
    while (before.get() >= 0) {
      const ssize_t n = ::read(before.get(), ibuf.data(), ibuf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("读取 " + job.keep_before + " 失败：" + errno_text(errno));
      if (n == 0) break;
      if (!put(ibuf.data(), static_cast<std::size_t>(n))) return fail("写入 " + job.to + " 失败：" + errno_text(errno));
    }
  }

  z_stream z{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&z, job.level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("压缩 " + job.from + " 失败：zlib 无法初始化");
  // Frees zlib's state on every return after a successful init.
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};

  bool eof = false;
  while (!eof) {
    // Checked once per chunk, so a stop waits for at most one 256 KiB read and its compression.
    if (cancelled()) return fail("压缩 " + job.from + " 中止：程序正在退出");
    const ssize_t n = ::read(in.get(), ibuf.data(), ibuf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("读取 " + job.from + " 失败：" + errno_text(errno));
    // The final zero-byte read still goes through deflate, with Z_FINISH, so that the trailer is
    // written.
    eof = n == 0;
    r.read += static_cast<std::uint64_t>(n);
    z.next_in = ibuf.data();
    z.avail_in = static_cast<uInt>(n);
    const int flush = eof ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = obuf.data();
      z.avail_out = static_cast<uInt>(obuf.size());
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return fail("压缩 " + job.from + " 失败：zlib 出错");
      // The loop goes on while deflate fills the whole output buffer (more may be pending) or,
      // when finishing, until Z_STREAM_END.
      if (!put(obuf.data(), obuf.size() - z.avail_out)) return fail("写入 " + job.to + " 失败：" + errno_text(errno));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  // On disk before the plain file goes: a crash must not leave only an empty .gz.
  if (::fsync(out.get()) != 0) return fail("写入 " + job.to + " 失败：" + errno_text(errno));
  // A late write error can show up only at close, so its result counts as well.
  if (::close(out.release()) != 0) return fail("写入 " + job.to + " 失败：" + errno_text(errno));
  return r;
}

}  // namespace tgf
