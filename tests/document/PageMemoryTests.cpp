// A document of a few MB whose pictures decode to gigabytes, opened and then previewed: the
// editor and the preview draw every picture (reduced, to what a page holds) or show its name,
// and korvel with every process it started stays within a gigabyte over where it stood.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "DocumentTestSupport.h"
#include "canvas/OstrelViewController.h"
#include "canvas/WebViewController.h"
#include "document/DocumentController.h"
#include "document/KXDocument.h"
#include "export/Bitmap.h"
#include "platform/FileSystem.h"
#include "platform/ImageData.h"
#include "platform/RunLoop.h"
#include "preview/KorvelViewController.h"
#include "preview/PreviewWindowController.h"
#include "support/EditorTestSupport.h"
#include "support/HostilePictures.h"
#include "support/ProcessMemory.h"
#include "support/SolidBitmap.h"
#include "support/TestEnvironment.h"

using namespace doctests;
namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int count = 100, width = 8192, height = 6144;
constexpr std::size_t gigabyte = std::size_t(1) << 30;
// What a page draws its pictures at, together: the pictures it is handed stay within it.
constexpr double pagePixels = 8 * 1024 * 1024;

// A photograph-like picture: smooth shades, which JPEG holds in little.
Data smoothJpeg() {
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

// What pdfinfo says of a PDF.
std::string pdfInfo(const fsys::path& file) {
  std::string out;
  if (FILE* pipe = ::popen(("pdfinfo '" + file.string() + "' 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class PageMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    setUpDocumentTest();
    controller = std::make_unique<DocumentController>();
    dir = testenv::freshFolder("page-memory");
  }
  void TearDown() override {
    if (controller) {
      for (auto& d : controller->documents()) d->close();
      controller.reset();
      RunLoop::runUntil([] { return false; }, 0.2);
    }
  }

  // A zip whose frame holds `count` layers at their pictures' pixel size, piled 80 px apart so
  // that all of them are in view, and a small x.png on top: `picture(i)` gives each file.
  fsys::path writeDocument(const std::string& extension, const std::function<Data(int)>& picture) {
    auto source = dir / "source";
    writeProject(source, "Home");
    nlohmann::json layers = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
      std::string file = "p" + std::to_string(i) + "." + extension;
      EXPECT_TRUE(fs::writeInside(source, "design/images/" + file, picture(i)));
      layers.push_back({{"id", "image-" + std::to_string(i)}, {"type", "image"}, {"image", file}, {"name", file},
                        {"x", 80 * (i % 10)}, {"y", 80 * (i / 10)}, {"width", width}, {"height", height}});
    }
    EXPECT_TRUE(fs::writeInside(source, "design/images/x.png", ImageEncoding::png(testenv::solidBitmap(40, 30, 255, 0, 0))));
    layers.push_back({{"id", "image-x"}, {"type", "image"}, {"image", "x.png"}, {"name", "x.png"},
                      {"x", 10}, {"y", 10}, {"width", 40}, {"height", 30}});
    nlohmann::json json = {{"version", 1}, {"pages", {{{"id", "page-1"}, {"name", "Home"}, {"layers", layers}}}}};
    std::ofstream(source / "design" / "document.json") << json.dump();
    makeZip(source, dir / "Pictures.korvelx");
    return dir / "Pictures.korvelx";
  }

  // How the page holds the pictures: how many are drawn, how many named, and x.png's size.
  struct Held {
    int drawn = 0, named = 0;
    std::string x;
    double pixels = 0;  // of the pictures drawn, as handed
  };
  static Held held(WebView& view, const std::string& within) {
    auto state = guitest::read(
        view, "(function () { var r = {drawn: 0, named: 0, x: '', pixels: 0};"
              " document.querySelectorAll(" + nlohmann::json(within + "[data-id^=\"image-\"]").dump() +
              ").forEach(function (l) { var n = l.querySelector('.refused-picture'), i = l.querySelector('img');"
              "  var drawn = i && i.complete && i.naturalWidth > 0, named = n && n.offsetWidth > 0;"
              "  if (drawn) r.pixels += i.naturalWidth * i.naturalHeight;"
              "  if (l.dataset.id === 'image-x') r.x = drawn ? i.naturalWidth + 'x' + i.naturalHeight : 'not drawn';"
              "  else if (drawn) r.drawn++; else if (named) r.named++; });"
              " return JSON.stringify(r); })()");
    Held out;
    if (!state || !state->is_string()) return out;
    auto seen = nlohmann::json::parse(state->get<std::string>());
    out.drawn = seen.value("drawn", 0);
    out.named = seen.value("named", 0);
    out.x = seen.value("x", "");
    out.pixels = seen.value("pixels", 0.0);
    return out;
  }

  // Opens the document and then its preview; each page shows every picture, drawn or named (the
  // time a person waits is the benchmark's: this bound catches a hang), handed at no more pixels
  // than the page draws them at together, and the whole stays within a gigabyte.
  std::shared_ptr<KXDocument> openAndPreview(const fsys::path& file, const char* what) {
    testenv::PeakPss summed;
    auto started = Clock::now();
    auto document = openWith(*controller, file);
    if (!document || !waitForEditor(*document)) {
      ADD_FAILURE() << "the editor did not show " << file;
      return nullptr;
    }
    auto& editor = document->ostrelViewController().webViewController().webView();
    Held seen;
    EXPECT_TRUE(waitFor([&] {
      seen = held(editor, "#canvas ");
      return seen.drawn + seen.named == count && seen.x == "40x30";
    }, 600)) << "the editor drew " << seen.drawn << " and named " << seen.named << "; x.png: " << seen.x;
    const double editorSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    const Held inEditor = seen;
    EXPECT_LE(seen.pixels, pagePixels) << "the editor was handed pictures of " << seen.pixels << " pixels";

    started = Clock::now();
    document->showPreviewWindow();
    if (!document->previewWindowController()) {
      ADD_FAILURE() << "no preview";
      return nullptr;
    }
    auto& preview = document->previewWindowController()->korvelViewController()->webViewController();
    EXPECT_TRUE(waitFor([&] { return preview.isDocumentReady(); }));
    EXPECT_TRUE(waitFor([&] {
      seen = held(preview.webView(), "");
      return seen.drawn + seen.named == count && seen.x == "40x30";
    }, 600)) << "the preview drew " << seen.drawn << " and named " << seen.named << "; x.png: " << seen.x;
    const double previewSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_LE(seen.pixels, pagePixels) << "the preview was handed pictures of " << seen.pixels << " pixels";
    summed.stop();
    std::printf("%s: editor %d drawn, %d named in %.1f s; preview %d drawn, %d named in %.1f s;"
                " every process together grew %zu MB (at the peak: %s)\n",
                what, inEditor.drawn, inEditor.named, editorSeconds, seen.drawn, seen.named, previewSeconds,
                summed.growth() >> 20, summed.atPeak().c_str());
    EXPECT_LT(summed.growth(), gigabyte) << what << ": every process together grew by " << (summed.growth() >> 20)
                                         << " MB (at the peak: " << summed.atPeak() << ")";
    return document;
  }

  // Exports the page, its preview still open, to PNG and PDF: both written, within a gigabyte
  // summed over korvel and its processes past where they stood with the document open.
  void exportPage(KXDocument& document, const char* what) {
    exportInto(dir / "out");
    testenv::PeakPss summed;
    auto started = Clock::now();
    evaluate(document, "OstrelStandIn.exportOutcome = null; OstrelStandIn.selected = null;"
                       " !!OstrelStandIn.exportSelection(['png', 'pdf'])");
    EXPECT_TRUE(waitFor([&] { return evaluate(document, "!!OstrelStandIn.exportOutcome") == nlohmann::json(true); }, 900));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    summed.stop();
    auto outcome = evaluate(document, "JSON.stringify(OstrelStandIn.exportOutcome)");
    std::printf("%s: exported in %.1f s (%s); every process together grew %zu MB (at the peak: %s)\n", what, seconds,
                outcome ? outcome->dump().c_str() : "no outcome", summed.growth() >> 20, summed.atPeak().c_str());
    EXPECT_EQ(evaluate(document, "OstrelStandIn.exportOutcome.written"), nlohmann::json(2)) << outcome->dump();
    EXPECT_LT(summed.growth(), gigabyte) << what << ": the export grew every process together by "
                                         << (summed.growth() >> 20) << " MB (at the peak: " << summed.atPeak() << ")";
  }

  std::unique_ptr<DocumentController> controller;
  fsys::path dir;
};

TEST_F(PageMemory, AHundredNoiseTiffsOfAFewMegabytesOpenedAndPreviewed) {
  auto file = writeDocument("tiff", [](int i) { return testenv::noiseTiff(width, height, std::uint32_t(i + 1), 0xC0); });
  std::printf("the document weighs %.1f MB\n", double(fsys::file_size(file)) / (1 << 20));
  openAndPreview(file, "100 noise TIFFs");
}

// Then exported: the PNG shows every picture drawn or named (the pile covers the frame: no pixel
// is left empty) and x.png on top; the PDF is a page of the frame's size.
TEST_F(PageMemory, AHundredNoiseTiffsExported) {
  auto file = writeDocument("tiff", [](int i) { return testenv::noiseTiff(width, height, std::uint32_t(i + 1), 0xC0); });
  auto document = openAndPreview(file, "100 noise TIFFs");
  ASSERT_TRUE(document);
  exportPage(*document, "100 noise TIFFs");

  constexpr int frameWidth = 720 + width, frameHeight = 720 + height;
  auto png = fs::readFile(dir / "out" / "Home.png").value_or(Data());
  auto size = ImageData::bitmapSize(png);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, frameWidth);
  EXPECT_EQ(size->height, frameHeight);
  auto picture = ImageData::decodeBitmap(png);
  ASSERT_TRUE(picture) << picture.error().message;
  png = {};
  GdkPixbuf* pixbuf = picture->get();
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  auto pixel = [&](int x, int y) {
    return gdk_pixbuf_get_pixels(pixbuf) + std::size_t(y) * gdk_pixbuf_get_rowstride(pixbuf) + std::size_t(x) * 4;
  };
  int empty = 0;
  for (int y = 5; y < frameHeight; y += 97)
    for (int x = 5; x < frameWidth; x += 89) empty += pixel(x, y)[3] == 0;
  EXPECT_EQ(empty, 0) << "pixels of the pile left empty";
  const std::uint8_t* red = pixel(30, 25);
  EXPECT_TRUE(red[0] == 255 && red[1] == 0 && red[2] == 0 && red[3] == 255) << "x.png on top";

  std::string info = pdfInfo(dir / "out" / "Home.pdf");
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       " + std::to_string(frameWidth) + " x " + std::to_string(frameHeight) + " pts"),
            std::string::npos) << info;
}

TEST_F(PageMemory, AHundredSmoothPhotographsDrawnAtTheirSize) {
  const Data photo = smoothJpeg();
  auto file = writeDocument("jpg", [&](int) { return photo; });
  std::printf("the document weighs %.1f MB\n", double(fsys::file_size(file)) / (1 << 20));
  openAndPreview(file, "100 smooth JPEGs");
}

}  // namespace
