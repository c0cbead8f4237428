// A JPEG handed smaller than it is is decoded at the decoder's own reduced size (an eighth, a
// quarter or a half of its own, no smaller than it is handed at), turned as it is drawn, with its
// pixels where they were; the store reserves for that size, not the whole picture's.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ImageData.h"
#include "platform/ImageHeader.h"
#include "platform/PictureStore.h"
#include "support/OrientedPictures.h"
#include "support/SolidBitmap.h"

using namespace testenv;

namespace {

constexpr int width = 8192, height = 6144;

// A photograph of smooth shades across 8192 × 6144: red grows along its rows, green down them.
const Data& photo() {
  static const Data jpeg = testenv::smoothJpeg(width, height);
  return jpeg;
}

TEST(JpegReducedDecode, DecodesAtTheDecodersOwnReducedSize) {
  // Stored 8192 × 6144, drawn turned a quarter (6144 × 8192) by its EXIF.
  const Data turned = jpegWith(photo(), {exifSegment(exifBody(6))});
  struct Case {
    const char* what;
    const Data* bytes;
    ImageData::PixelSize to, decoded;
  };
  const Case cases[] = {
      {"far smaller: an eighth", &photo(), {330, 250}, {1024, 768}},
      {"an eighth exactly", &photo(), {1024, 768}, {1024, 768}},
      {"a pixel more than an eighth: a quarter", &photo(), {1025, 700}, {2048, 1536}},
      {"a half", &photo(), {4000, 3000}, {4096, 3072}},
      {"more than a half: whole", &photo(), {5000, 3000}, {8192, 6144}},
      {"turned, far smaller", &turned, {250, 330}, {768, 1024}},
      {"turned, taller than an eighth", &turned, {700, 1025}, {1536, 2048}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto header = ImageData::checkedBitmap(*c.bytes);
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(ImageData::jpegDecodedSize(*header, c.to), c.decoded);
    auto picture = ImageData::decodeBitmap(*c.bytes, *header, c.to);
    ASSERT_TRUE(picture) << picture.error().message;
    GdkPixbuf* pixbuf = picture->get();
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), c.decoded.width);
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), c.decoded.height);
    // The shades are where the whole picture has them: red grows along its stored rows, green down them.
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    auto at = [&](double across, double down) {
      const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + int(down * (c.decoded.height - 1)) * stride +
                        int(across * (c.decoded.width - 1)) * channels;
      return std::make_pair(int(p[0]), int(p[1]));
    };
    const bool isTurned = c.bytes == &turned;
    for (auto [across, down] : {std::pair{0.25, 0.75}, std::pair{0.75, 0.25}, std::pair{0.5, 0.5}}) {
      // Orientation 6 draws the stored top row down the right side.
      const double storedX = isTurned ? down : across, storedY = isTurned ? 1 - across : down;
      auto [red, green] = at(across, down);
      EXPECT_LE(std::abs(red - int(storedX * 255)), 6) << across << ", " << down;
      EXPECT_LE(std::abs(green - int(storedY * 255)), 6) << across << ", " << down;
    }
  }
}

// Reduced to an eighth, the photograph is a small decode: it waits behind no large one, and
// holds of the store's budget what its picture does.
TEST(JpegReducedDecode, TheStoreReservesForTheReducedPicture) {
  auto header = ImageData::checkedBitmap(photo());
  ASSERT_TRUE(header);
  const std::size_t whole = PictureStore::decodeCost(*header);
  const std::size_t reduced = PictureStore::decodeCost(photo(), *header, ImageData::PixelSize{330, 250});
  EXPECT_GT(whole, std::size_t(8) * width * height);
  EXPECT_LE(reduced, PictureStore::smallDecode);
  EXPECT_GE(reduced, std::size_t(4) * 1024 * 768);
  // Not reduced, or a PNG: what decoding it whole costs.
  EXPECT_EQ(PictureStore::decodeCost(photo(), *header, std::nullopt), whole);
}

}  // namespace
