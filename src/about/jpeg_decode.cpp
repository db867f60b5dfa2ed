#include "jpeg_decode.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

// Far beyond any logo; a header claiming more is damage, not a picture.
constexpr uint64_t kMaxPixels = 16u * 1024u * 1024u;

// libjpeg's default error handler calls exit(); this one jumps back to the
// decoder instead, and keeps the first warning (libjpeg only warns about
// truncated or corrupt data and then fills in grey).
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int warnings;
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level >= 0) return;  // trace messages
  if (err->warnings++ == 0) (*cinfo->err->format_message)(cinfo, err->message);
}

// Everything a jump may cross lives here, in memory the caller owns, so its
// values stay defined after longjmp.
struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  QImage image;
};

bool run(Decoder& d, const uint8_t* data, size_t size, std::string& error) {
  if (setjmp(d.err.jump)) {
    jpeg_destroy_decompress(&d.cinfo);
    error = d.err.message;
    return false;
  }
  jpeg_create_decompress(&d.cinfo);
  jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.cinfo, TRUE);
  if (uint64_t{d.cinfo.image_width} * d.cinfo.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&d.cinfo);
    error = "picture too large: " + std::to_string(d.cinfo.image_width) + " x " +
            std::to_string(d.cinfo.image_height);
    return false;
  }
  d.cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d.cinfo);
  if (d.cinfo.output_components != 3) {
    jpeg_destroy_decompress(&d.cinfo);
    error = "unsupported number of colour components";
    return false;
  }
  d.image = QImage(static_cast<int>(d.cinfo.output_width), static_cast<int>(d.cinfo.output_height),
                   QImage::Format_RGB888);
  if (d.image.isNull()) {
    jpeg_destroy_decompress(&d.cinfo);
    error = "out of memory for the picture";
    return false;
  }
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = d.image.scanLine(static_cast<int>(d.cinfo.output_scanline));
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d.cinfo);
  jpeg_destroy_decompress(&d.cinfo);
  if (d.err.warnings > 0) {
    error = d.err.message;
    return false;
  }
  return true;
}

}  // namespace

bool decode_jpeg(const uint8_t* data, size_t size, QImage& out, std::string& error) {
  if (data == nullptr || size == 0) {
    error = "no JPEG data";
    return false;
  }
  Decoder d{};
  d.cinfo.err = jpeg_std_error(&d.err.pub);
  d.err.pub.error_exit = on_error;
  d.err.pub.emit_message = on_message;
  d.err.warnings = 0;
  d.err.message[0] = '\0';
  if (!run(d, data, size, error)) return false;
  out = d.image;
  return true;
}
