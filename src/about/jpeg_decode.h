// JPEG pictures to QImage through libjpeg (the about dialog's logo).
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <string>

// Decodes a whole JPEG picture into an RGB888 image. Broken, truncated or
// unsupported data gives false with a readable reason in error (out is then
// left as it was); it never ends the program.
bool decode_jpeg(const uint8_t* data, size_t size, QImage& out, std::string& error);
