/*
 * Recognises pictures by their leading bytes, checks a bitmap's header against fixed limits,
 * decodes it and turns data into a form that can be stored. checkedBitmap reads the header through
 * ImageHeader and refuses data that is cut short, has too many frames or scans, or needs too much
 * memory or too many pixels. decodeBitmap then decodes with the decoder the header's format names:
 * libwebp for WebP, decodeTiff for TIFF, and a GdkPixbufLoader otherwise. It also checks that the
 * size the decoder announces, and the picture it makes, fit the header, and then applies the
 * header's orientation. storableImage sends PDF and PostScript to rasterisers, converts TIFF to
 * PNG, passes PNG through pngForDrawing and returns other checked bitmaps unchanged.
 */
#include "platform/ImageData.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/GObjectPtr.h"
#include "platform/ImageOrientation.h"

namespace ImageData {

namespace {

// The size test comes first, so memcmp never reads past the data; data shorter than the magic is
// never a match.
bool startsWith(const Data& d, std::string_view magic) {
  return d.size() >= magic.size() && std::memcmp(d.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

// Bytes 4 to 7, the RIFF length, are not looked at; fewer than 12 bytes never match.
bool isWebP(const Data& bytes) {
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

bool isPDF(const Data& bytes) { return startsWith(bytes, "%PDF-"); }

// Either the text signature or a four-byte binary one is accepted.
bool isPostScript(const Data& bytes) { return startsWith(bytes, "%!PS") || startsWith(bytes, "\xC5\xD0\xD3\xC6"); }

// Only the header is read, with none of checkedBitmap's limits; a side above INT_MAX gives no size
// rather than a negative int.
std::optional<PixelSize> bitmapSize(const Data& bytes) {
  auto header = ImageHeader::read(bytes);
  if (!header || header->width > INT_MAX || header->height > INT_MAX) return std::nullopt;
  return PixelSize{int(header->width), int(header->height)};
}

// The checks run in a fixed order (cut short, frames, scans, decoder memory, pixels), and the
// first that fails gives the error.
Result<ImageHeader::Facts> checkedBitmap(const Data& bytes) {
  auto header = ImageHeader::read(bytes);
  if (!header) return fail(ErrorDomain, notAnImage, "The data is not a picture that can be read");
  if (header->cut) return fail(ErrorDomain, notAnImage, "The picture is cut short: its data ends before its last row");
  if (header->frames > maximumFrames)
    return fail(ErrorDomain, tooLarge,
                "The picture has too many frames: " + std::to_string(header->frames) + ", more than the " +
                    std::to_string(maximumFrames) + " an animation may have");
  if (header->scans > maximumScans)
    return fail(ErrorDomain, tooLarge,
                "The picture has too many scans: " + std::to_string(header->scans) + ", more than the " +
                    std::to_string(maximumScans) + " a picture may have");
  // The allowance grows with the decoded pixel count, plus a fixed sum for any picture; in the
  // message the byte count is capped at 1e15 before the cast, so the conversion to long long
  // cannot overflow.
  if (header->decoderBytes > maximumDecoderBytesPerPixel * header->decodedPixels() + decoderBytesAnyPicture)
    return fail(ErrorDomain, tooLarge,
                "The picture needs too much memory to decode: " +
                    std::to_string(static_cast<long long>(std::min(header->decoderBytes, 1e15) / (1024 * 1024))) +
                    " MB for its coded rows, for a picture of " + std::to_string(header->width) + " × " +
                    std::to_string(header->height) + " pixels");
  if (header->decodedPixels() > maximumPixels) {
    std::string size = std::to_string(header->width) + " × " + std::to_string(header->height) + " pixels";
    // The frame count is named only when there is more than one frame.
    if (header->frames > 1) size = std::to_string(header->frames) + " frames of " + size;
    return fail(ErrorDomain, tooLarge,
                "The picture is too large: " + size + ", more than the " +
                    std::to_string(static_cast<long long>(maximumPixels) / (1024 * 1024)) + " megapixels a picture may have");
  }
  return *header;
}

namespace {

std::string sizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + " × " + std::to_string(height);
}

// What the decoder tells of its picture before it makes room for the pixels, and whether that
// is within the header it must agree with; without a header it is only heard and stopped.
struct Announcement {
  // Null in decoderSize, where every announced size is refused, so the decoder only tells its size
  // and stops.
  const ImageHeader::Facts* header = nullptr;
  std::optional<PixelSize> size;
  bool refused = false;
  // The size, as stored, the decoder is asked to make, of a picture within its header.
  std::optional<PixelSize> decodeAt;

  // Runs on "size-prepared", before the decoder allocates pixels. The size is always recorded,
  // even when refused. The product is taken in doubles because, for example, 50000 × 50000 = 2.5e9
  // overflows an int.
  static void heard(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* self = static_cast<Announcement*>(data);
    self->size = PixelSize{width, height};
    const ImageHeader::Facts* header = self->header;
    bool within = header && width > 0 && height > 0 && std::uint32_t(width) <= header->storedWidth() &&
                  std::uint32_t(height) <= header->storedHeight() && double(width) * double(height) <= maximumPixels;
    // Only a reduction is asked for: with 4000 × 3000 announced and decodeAt 1000 × 750, the
    // decoder is told to make 1000 × 750; a decodeAt larger on either side is ignored.
    if (within && self->decodeAt && self->decodeAt->width <= width && self->decodeAt->height <= height)
      gdk_pixbuf_loader_set_size(loader, self->decodeAt->width, self->decodeAt->height);
    if (within) return;
    self->refused = true;
    // A size of nothing makes the decoder give up before it allocates.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
};

// Runs the decoder of the format over the first `length` bytes (of a PNG, the chunks that draw
// it), and then over a GIF trailer when `endGIF` is set.
GObjectPtr<GdkPixbufLoader> runLoader(const Data& bytes, std::size_t length, ImageHeader::Format format, bool endGIF,
                                      Announcement& announcement, bool& ok) {
  // The decoder is chosen by name from the header's format, not guessed from the bytes. If none
  // can be made, ok stays false and an empty loader is returned.
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(ImageHeader::loaderName(format), nullptr));
  ok = false;
  if (!loader) return loader;
  // Connected before any write, so the size is heard before the decoder allocates.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(&Announcement::heard), &announcement);
  if (format == ImageHeader::Format::png) {
    ok = true;
    // Only the pieces forEachPngDrawingPiece yields reach the decoder; the first failed write is
    // kept in ok and returned to it.
    ImageHeader::forEachPngDrawingPiece(std::span(bytes.data(), length), [&](std::span<const std::uint8_t> piece) {
      ok = gdk_pixbuf_loader_write(loader.get(), piece.data(), piece.size(), nullptr);
      return bool(ok);
    });
  } else {
    ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), length, nullptr);
  }
  static const guchar trailer = 0x3B;
  // With a GIF, the length passed ends after the first frame, so the trailer tells the decoder the
  // picture is complete.
  if (ok && endGIF) ok = gdk_pixbuf_loader_write(loader.get(), &trailer, 1, nullptr);
  // The close call comes before "&& ok", so it is made even after a failed write, and its failure
  // also clears ok.
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  return loader;
}

// The decoder's picture as its header's orientation draws it: mirrored or half turned in place,
// turned a quarter into a picture of its own. The decoder's own reading of the orientation goes:
// the header's, which is the pages' engine's, is the one that holds.
GObjectPtr<GdkPixbuf> oriented(GObjectPtr<GdkPixbuf> stored, std::uint32_t tag) {
  GdkPixbuf* picture = stored.get();
  // Removed before anything else, so an orientation the decoder stored is gone even when the tag
  // leaves the picture as it is.
  gdk_pixbuf_remove_option(picture, "orientation");
  // Tag 1 and any value outside 2–8 leave the pixels as stored.
  if (tag < 2 || tag > 8) return stored;
  const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
  const std::size_t channels = std::size_t(gdk_pixbuf_get_n_channels(picture)),
                    stride = std::size_t(gdk_pixbuf_get_rowstride(picture));
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  auto at = [&](guchar* base, std::size_t rowStride, int row, int column) {
    return base + std::size_t(row) * rowStride + std::size_t(column) * channels;
  };
  const ImageOrientation orientation{tag, width, height};
  if (!orientation.turned()) {
    // Each pixel changes places with the one drawn where it is stored.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        auto from = orientation.stored(x, y);
        // Each pair is swapped once, from the member with the lower index. In a 4-wide mirror,
        // (0,0) swaps with (0,3), and at (0,3) the partner's index 0 is lower, so it is skipped.
        if (from.row * width + from.column <= y * width + x) continue;
        std::swap_ranges(at(pixels, stride, y, x), at(pixels, stride, y, x) + channels,
                         at(pixels, stride, from.row, from.column));
      }
    return stored;
  }
  // A quarter turn swaps the sides, so a new buffer is needed; it has the source's alpha, so at()
  // can use the same channel count for both. If allocation fails, an empty pointer is returned,
  // and decodeBitmap reports it as lack of memory.
  GObjectPtr<GdkPixbuf> turned(gdk_pixbuf_new(GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(picture), 8,
                                              orientation.width(), orientation.height()));
  if (!turned) return GObjectPtr<GdkPixbuf>();
  guchar* out = gdk_pixbuf_get_pixels(turned.get());
  const std::size_t outStride = std::size_t(gdk_pixbuf_get_rowstride(turned.get()));
  for (int y = 0; y < orientation.height(); ++y)
    for (int x = 0; x < orientation.width(); ++x) {
      auto from = orientation.stored(x, y);
      std::memcpy(at(out, outStride, y, x), at(pixels, stride, from.row, from.column), channels);
    }
  return turned;
}

// The first frame of an animated WebP on its canvas, as the engine shows it first. The canvas
// is the size the header stated (checkedBitmap bounds it); the decoder holds two of them.
Result<GObjectPtr<GdkPixbuf>> firstWebPFrame(const Data& bytes, const ImageHeader::Facts& header) {
  auto undecodable = [] { return fail(ErrorDomain, notAnImage, "The animation's first frame does not decode"); };
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return undecodable();
  // RGBA gives four bytes a pixel, matching the alpha-carrying pixbuf made below.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                       WebPAnimDecoderDelete);
  WebPAnimInfo info;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width == 0 || info.canvas_height == 0)
    return undecodable();
  // The canvas must not be larger than the header says, since checkedBitmap's limits were worked
  // out from the header.
  if (info.canvas_width > header.width || info.canvas_height > header.height)
    return fail(ErrorDomain, tooLarge,
                "The picture's decoder finds " + sizeText(info.canvas_width, info.canvas_height) +
                    " pixels where its header says " + sizeText(header.width, header.height));
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  // The first frame comes composited onto the whole canvas, in memory the decoder owns; it is
  // copied before the decoder is deleted on return.
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) return undecodable();
  const int width = int(info.canvas_width), height = int(info.canvas_height);
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
  if (!pixbuf) return fail(ErrorDomain, tooLarge, "There is not enough memory for the picture");
  // The decoder's rows are packed at width × 4 bytes, while the pixbuf's stride may be wider, so
  // rows are copied one at a time.
  const std::size_t row = std::size_t(width) * 4, stride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf.get()));
  guchar* out = gdk_pixbuf_get_pixels(pixbuf.get());
  for (int y = 0; y < height; ++y) std::memcpy(out + std::size_t(y) * stride, frame + std::size_t(y) * row, row);
  return pixbuf;
}

}  // namespace

Result<GObjectPtr<GdkPixbuf>> decodeBitmap(const Data& bytes) {
  auto header = checkedBitmap(bytes);
  if (!header) return tl::unexpected(header.error());
  // The header already passed checkedBitmap, so the two-argument overload's limits rest on it.
  return decodeBitmap(bytes, *header);
}

// Tries the JPEG reductions 1/8, 1/4 and 1/2 in that order, rounding up, and returns the first
// that still covers the target. For example, 4000 × 3000 to 600 × 400: 1/8 gives 500 × 375, too
// small; 1/4 gives 1000 × 750. If none covers it, the full size is returned.
PixelSize jpegDecodedSize(const ImageHeader::Facts& header, PixelSize to) {
  const std::uint32_t width = header.width, height = header.height;
  for (std::uint32_t by : {8u, 4u, 2u}) {
    PixelSize reduced{int((width + by - 1) / by), int((height + by - 1) / by)};
    if (reduced.width >= to.width && reduced.height >= to.height) return reduced;
  }
  return PixelSize{int(width), int(height)};
}

Result<GObjectPtr<GdkPixbuf>> decodeBitmap(const Data& bytes, const ImageHeader::Facts& header,
                                           std::optional<PixelSize> reducedTo) {
  auto undecodable = [] { return fail(ErrorDomain, notAnImage, "The picture's data does not decode"); };
  auto disagrees = [&](int width, int height) {
    return fail(ErrorDomain, tooLarge,
                "The picture's decoder finds " + sizeText(std::uint32_t(width), std::uint32_t(height)) +
                    " pixels where its header says " + sizeText(header.width, header.height));
  };
  // A still WebP is decoded by libwebp straight into a pixbuf, without a loader or size
  // announcement, so its size is checked here before allocation.
  if (header.format == ImageHeader::Format::webp) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK || features.width <= 0 ||
        features.height <= 0)
      return undecodable();
    if (features.has_animation) return firstWebPFrame(bytes, header);
    if (std::uint32_t(features.width) > header.width || std::uint32_t(features.height) > header.height ||
        double(features.width) * features.height > maximumPixels)
      return disagrees(features.width, features.height);
    bool alpha = features.has_alpha;
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, features.width, features.height));
    if (!pixbuf) return undecodable();
    // Whether there is alpha picks RGBA or RGB, matching the pixbuf's channels; the pixbuf's byte
    // length and stride bound the write.
    auto into = alpha ? WebPDecodeRGBAInto : WebPDecodeRGBInto;
    if (!into(bytes.data(), bytes.size(), gdk_pixbuf_get_pixels(pixbuf.get()), gdk_pixbuf_get_byte_length(pixbuf.get()),
              gdk_pixbuf_get_rowstride(pixbuf.get())))
      return undecodable();
    return pixbuf;
  }
  if (header.format == ImageHeader::Format::tiff) return decodeTiff(bytes, header);
  // The decoder of the format the header names, never one guessed from the bytes: an SVG or
  // another drawing never reaches a rasteriser this way.
  // Only a GIF's first frame is kept, so only that reaches the decoder: however many frames
  // follow, and however the decoder counts them, they cost nothing. A first frame cut short
  // gives no picture.
  bool gif = header.format == ImageHeader::Format::gif;
  // An end of 0 means the header found no complete first frame.
  if (gif && (header.firstFrameEnd == 0 || header.firstFrameEnd > bytes.size())) return undecodable();
  Announcement announcement;
  announcement.header = &header;
  if (reducedTo && header.format == ImageHeader::Format::jpeg) {
    PixelSize at = jpegDecodedSize(header, *reducedTo);
    // The target is in drawn orientation, but the decoder works on the stored picture, so a turned
    // JPEG's sides are swapped back.
    if (header.turned()) std::swap(at.width, at.height);
    // A reduction is asked for only when it is smaller than the stored size on some side.
    if (std::uint32_t(at.width) < header.storedWidth() || std::uint32_t(at.height) < header.storedHeight())
      announcement.decodeAt = at;
  }
  bool ok = false;
  auto loader = runLoader(bytes, gif ? header.firstFrameEnd : bytes.size(), header.format, gif, announcement, ok);
  // A refusal reports the size the decoder announced, not the size of any picture.
  if (announcement.refused && announcement.size) return disagrees(announcement.size->width, announcement.size->height);
  // A decoder that made a picture without telling its size first is not believed.
  GdkPixbuf* pixbuf = ok && announcement.size ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pixbuf) return undecodable();
  // The output is checked against the stored size again, since it is the pixels actually made, not
  // just the announcement.
  if (std::uint32_t(gdk_pixbuf_get_width(pixbuf)) > header.storedWidth() ||
      std::uint32_t(gdk_pixbuf_get_height(pixbuf)) > header.storedHeight())
    return disagrees(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  // The loader owns the pixbuf it hands out, so a reference is taken before the loader is dropped,
  // which frees its other memory before orienting.
  auto retained = GObjectPtr<GdkPixbuf>::retain(pixbuf);
  loader = GObjectPtr<GdkPixbufLoader>();
  auto drawn = oriented(std::move(retained), header.orientation);
  if (!drawn) return fail(ErrorDomain, tooLarge, "There is not enough memory for the picture");
  return drawn;
}

// Gives the size the decoder itself finds, without making the picture. The WebP features and
// tiffSize are read directly; other formats go through a loader whose every announcement is
// refused.
std::optional<PixelSize> decoderSize(const Data& bytes, ImageHeader::Format format) {
  if (format == ImageHeader::Format::webp) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    return PixelSize{features.width, features.height};
  }
  if (format == ImageHeader::Format::tiff) return tiffSize(bytes);
  Announcement announcement;
  bool ok = false;
  (void)runLoader(bytes, bytes.size(), format, false, announcement, ok);
  // The decoder tells the size as stored; a JPEG is drawn turned as its EXIF block says.
  auto header = format == ImageHeader::Format::jpeg ? ImageHeader::read(bytes) : std::nullopt;
  if (announcement.size && header && header->turned()) std::swap(announcement.size->width, announcement.size->height);
  return announcement.size;
}

Result<Data> bitmapAsPNG(const Data& bytes) {
  auto pixbuf = decodeBitmap(bytes);
  if (!pixbuf) return tl::unexpected(pixbuf.error());
  return pngOf(pixbuf->get());
}

// The PNG goes into a buffer GdkPixbuf allocates; it is copied into Data and then released with
// g_free.
Result<Data> pngOf(GdkPixbuf* picture) {
  gchar* buffer = nullptr;
  gsize length = 0;
  if (!gdk_pixbuf_save_to_buffer(picture, &buffer, &length, "png", nullptr, nullptr))
    return fail(ErrorDomain, notAnImage, "The picture could not be written as PNG");
  Data png(reinterpret_cast<const std::uint8_t*>(buffer), reinterpret_cast<const std::uint8_t*>(buffer) + length);
  g_free(buffer);
  return png;
}

Result<Data> storableImage(const Data& bytes) {
  // PDF and PostScript are recognised first, so they never go through checkedBitmap.
  if (isPDF(bytes)) return rasterisePDF(bytes);
  if (isPostScript(bytes)) return rasterisePostScript(bytes);
  auto header = checkedBitmap(bytes);
  if (!header) return tl::unexpected(header.error());
  if (header->format == ImageHeader::Format::tiff) return bitmapAsPNG(bytes);
  if (header->format == ImageHeader::Format::png) return ImageHeader::pngForDrawing(bytes);
  // Any other format that passes the checks is stored as the bytes given, without being decoded.
  return bytes;
}

}  // namespace ImageData
