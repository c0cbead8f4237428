#pragma once
// An opaque picture of one colour, and a photograph-like JPEG of smooth shades (which JPEG holds
// in little), for tests that need real image bytes.

#include <cstdint>

#include "export/Bitmap.h"

namespace testenv {
inline Bitmap solidBitmap(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto bitmap = *Bitmap::make(width, height);
  for (std::size_t i = 0; i < bitmap.rgba.size(); i += 4) {
    bitmap.rgba[i] = r;
    bitmap.rgba[i + 1] = g;
    bitmap.rgba[i + 2] = b;
    bitmap.rgba[i + 3] = 255;
  }
  return bitmap;
}

inline Data smoothJpeg(int width, int height) {
  auto bitmap = *Bitmap::make(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = bitmap.rgba.data() + (std::size_t(y) * width + x) * 4;
      p[0] = std::uint8_t(x * 255 / width);
      p[1] = std::uint8_t(y * 255 / height);
      p[2] = std::uint8_t((x + y) * 255 / (width + height));
      p[3] = 255;
    }
  return ImageEncoding::jpeg(bitmap, 85);
}
}  // namespace testenv
