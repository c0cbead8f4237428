// A document of a few MB whose pictures decode to gigabytes, opened and then previewed: the
// editor and the preview draw every picture (reduced, to what a page holds) or show its name,
// and korvel with every process it started stays within a gigabyte over where it stood. A page
// whose own code draws gigabytes is ended at its bound: the person is told, the page comes back
// and a save writes every edit; an export whose page does the same says why and writes the rest.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "DocumentTestSupport.h"
#include "canvas/OstrelViewController.h"
#include "canvas/WebViewController.h"
#include "document/DocumentController.h"
#include "document/KXDocument.h"
#include "export/Bitmap.h"
#include "platform/Alert.h"
#include "platform/FileSystem.h"
#include "platform/ImageData.h"
#include "platform/RunLoop.h"
#include "platform/WebProcessMemory.h"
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
Data smoothJpeg() { return testenv::smoothJpeg(width, height); }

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

// What a command prints, its errors with it.
std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The machine kept busy as a parallel build keeps it: a process spinning on every core, ended
// when dropped.
class MachineLoad {
 public:
  MachineLoad() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
      pid_t child = ::fork();
      if (child == 0) {
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
      }
      if (child > 0) children_.push_back(child);
    }
  }
  ~MachineLoad() {
    for (pid_t child : children_) ::kill(child, SIGKILL);
    for (pid_t child : children_) ::waitpid(child, nullptr, 0);
  }
  MachineLoad(const MachineLoad&) = delete;
  MachineLoad& operator=(const MachineLoad&) = delete;

 private:
  std::vector<pid_t> children_;
};

// The longest the main loop went without a turn while it lived: a timer's ticks, 50 ms apart.
class LoopTurns {
 public:
  LoopTurns() : last_(Clock::now()), timer_(Timer::scheduled(0.05, true, [this] {
    auto now = Clock::now();
    longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
    last_ = now;
  })) {}
  double longest() const { return std::max(longest_, std::chrono::duration<double>(Clock::now() - last_).count()); }

 private:
  Clock::time_point last_;
  double longest_ = 0;
  std::unique_ptr<Timer> timer_;
};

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
    editorHeld = inEditor;
    previewHeld = seen;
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

  // A document whose design holds `pictures` (file name and bytes) and no layer, and whose built
  // script is `code`: what its page draws, the code draws of itself.
  fsys::path writePlainDocument(const std::vector<std::pair<std::string, Data>>& pictures, const std::string& code = {}) {
    auto source = dir / "plain-source";
    writeProject(source, "Home");
    for (const auto& [name, bytes] : pictures) EXPECT_TRUE(fs::writeInside(source, "design/images/" + name, bytes));
    if (!code.empty()) std::ofstream(source / "code" / "App.tsx") << code;
    auto file = dir / ("Own Code " + std::to_string(++documents) + ".korvelx");
    makeZip(source, file);
    fs::removeItem(source);
    return file;
  }

  // Runs `script` in the editor of the document `file` after an edit korvel holds: korvel and
  // every process it started stay within a gigabyte over where they stood, the main loop turns,
  // and a page ended for it is said to the person and comes back; then Ctrl+S writes a whole
  // file with the edit.
  void runOwnCode(const fsys::path& file, const std::string& what, const std::string& script,
                  const std::vector<std::string>& pictures) {
    SCOPED_TRACE(what);
    auto document = openWith(*controller, file);
    ASSERT_TRUE(document && waitForEditor(*document));
    ASSERT_TRUE(editPage(*document, "Edited"));
    ASSERT_TRUE(writeChangesAndWait(*document));
    person().alertsShown.clear();
    person().alertAnswers.push_back(Alert::firstButtonReturn);  // the notice's OK

    const auto endedBefore = WebProcessMemory::endings();
    testenv::PeakPss summed;
    LoopTurns turns;
    auto started = Clock::now();
    evaluate(*document, "window.ownCodeDone = false; window.ownCodeFailed = 0; " + script + " true");
    // Until its process is ended, or what it draws is all drawn (the engine let go of enough).
    EXPECT_TRUE(waitFor([&] {
      if (WebProcessMemory::endings() > endedBefore) return true;
      auto done = evaluate(*document, "window.ownCodeDone === true || window.ownCodeFailed > 0");
      return done && *done == nlohmann::json(true);
    }, 600));
    const bool ended = WebProcessMemory::endings() > endedBefore;
    if (!ended) {
      EXPECT_EQ(evaluate(*document, "window.ownCodeFailed"), nlohmann::json(0)) << "pictures that did not load";
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (ended) {
      EXPECT_TRUE(waitFor([&] { return !person().alertsShown.empty(); }, 60)) << "the person was not told";
      if (!person().alertsShown.empty()) {
        EXPECT_NE(person().alertsShown.front().messageText.find("too much memory"), std::string::npos)
            << person().alertsShown.front().messageText;
      }
      EXPECT_TRUE(waitForEditor(*document)) << "the editor did not come back";
    }
    summed.stop();
    std::printf("%s: %s after %.1f s; every process together grew %zu MB (at the peak: %s); the main loop's longest"
                " wait %.2f s\n",
                what.c_str(), ended ? "the page was ended" : "all drawn", seconds, summed.growth() >> 20,
                summed.atPeak().c_str(), turns.longest());
    EXPECT_LT(summed.growth(), gigabyte) << "every process together grew by " << (summed.growth() >> 20)
                                         << " MB (at the peak: " << summed.atPeak() << ")";
    // A stalled loop, not a slow one: the bound catches a hang.
    EXPECT_LT(turns.longest(), 20.0) << "the main loop went without a turn for " << turns.longest() << " s";

    // Ctrl+S: the whole file, with the edit korvel held.
    std::optional<std::optional<Error>> saved;
    document->saveDocument([&](std::optional<Error> error) { saved = std::move(error); });
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }, 120)) << "the save never ended";
    EXPECT_FALSE(*saved) << (*saved)->description();
    EXPECT_EQ(firstPageName(documentInZip(file)), "Edited");
    auto test = commandOutput("unzip -tq '" + file.string() + "'");
    EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
    auto listed = commandOutput("unzip -l '" + file.string() + "'");
    for (const auto& name : pictures)
      EXPECT_NE(listed.find("design/images/" + name), std::string::npos) << name << " is not in\n" << listed;
    EXPECT_NE(listed.find("code/App.tsx"), std::string::npos) << listed;
    document->close();
    RunLoop::runUntil([] { return false; }, 0.2);
    person().alertAnswers.clear();
  }

  std::unique_ptr<DocumentController> controller;
  fsys::path dir;
  Held editorHeld, previewHeld;
  int documents = 0;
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

// Every photograph is drawn, none named, however busy the machine is.
TEST_F(PageMemory, AHundredSmoothPhotographsDrawnAtTheirSize) {
  const Data photo = smoothJpeg();
  auto file = writeDocument("jpg", [&](int) { return photo; });
  std::printf("the document weighs %.1f MB\n", double(fsys::file_size(file)) / (1 << 20));
  MachineLoad load;
  openAndPreview(file, "100 smooth JPEGs, the machine loaded");
  EXPECT_EQ(editorHeld.drawn, count) << editorHeld.named << " named in the editor";
  EXPECT_EQ(previewHeld.drawn, count) << previewHeld.named << " named in the preview";
}

// The page's own code, not the pictures korvel hands it: 100 <img> of an 8192 × 6144 JPEG
// through the image address korvel hands the page, that JPEG drawn into 100 canvases of its
// size, and 10 <img> of a 16384 × 16384 palette PNG of some 70 KB.
TEST_F(PageMemory, APagesOwnCodeDrawingGigabytesIsHeldToTheBound) {
  const std::vector<std::pair<std::string, Data>> pictures{
      {"photo.jpg", ImageEncoding::jpeg(testenv::solidBitmap(width, height, 90, 140, 200), 85)},
      {"huge.png", testenv::palettePng(16384, 16384)}};
  const std::string shown =
      "var shown = function (element, i) { element.style.cssText = 'position:fixed;z-index:1000;width:80px;"
      "height:60px;left:' + (i % 10) * 8 + 'px;top:' + Math.floor(i / 10) * 6 + 'px'; document.body.appendChild(element); };";
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"100 <img> of an 8192 x 6144 JPEG",
       shown + "var left = 100; for (var i = 0; i < 100; i++) { var img = new Image();"
               " img.onerror = failed; img.onload = function () { if (--left === 0) done(); };"
               " img.src = base + 'photo.jpg?n=' + i; shown(img, i); }"},
      {"an 8192 x 6144 JPEG drawn into 100 canvases",
       shown + "var img = new Image(); img.onload = function () { var i = 0; (function next() {"
               " if (i === 100) return done(); var c = document.createElement('canvas'); c.width = 8192; c.height = 6144;"
               " c.getContext('2d').drawImage(img, 0, 0); shown(c, i++); setTimeout(next, 0); })(); };"
               " img.onerror = failed; img.src = base + 'photo.jpg';"},
      {"10 <img> of a 16384 x 16384 palette PNG",
       shown + "var left = 10; for (var i = 0; i < 10; i++) { var img = new Image();"
               " img.onerror = failed; img.onload = function () { if (--left === 0) done(); };"
               " img.src = base + 'huge.png?n=' + i; shown(img, i); }"},
  };
  for (const auto& c : cases) {
    // The built script, as the page runs it: the pictures it names are the document's.
    const std::string script = "(function () { var base = OstrelStandIn.addresses.imageBaseURL;"
                               " var done = function () { window.ownCodeDone = true; };"
                               " var failed = function () { window.ownCodeFailed++; };" + c.script + " })();";
    auto file = writePlainDocument(pictures, script);
    std::printf("the document weighs %.0f KB\n", double(fsys::file_size(file)) / 1024);
    // What its code names is kept by a save (what nothing names is let go).
    std::vector<std::string> named;
    for (const char* name : {"photo.jpg", "huge.png"})
      if (script.find(name) != std::string::npos) named.push_back(name);
    runOwnCode(file, c.what, script, named);
  }
}

// The preview runs the project's prototype at every load: one that draws gigabytes ends it at
// the bound, it comes back once, and ended again it is left as it is, the person told each time.
TEST_F(PageMemory, APreviewWhoseCodeEndsItAtEveryLoadIsNotReloadedInALoop) {
  auto source = dir / "prototype-source";
  writeProject(source, "Home");
  std::ofstream(source / "code" / "prototype.js")
      << "(function () { var i = 0; (function next() { if (i++ === 100) return;"
         " var c = document.createElement('canvas'); c.width = 8192; c.height = 6144;"
         " var g = c.getContext('2d'); g.fillStyle = '#3a6'; g.fillRect(0, 0, 8192, 6144);"
         " c.style.width = '80px'; document.body.appendChild(c); setTimeout(next, 0); })(); })();\n";
  auto file = dir / "Prototype.korvelx";
  makeZip(source, file);
  person().alertsShown.clear();
  person().alertAnswers = {Alert::firstButtonReturn, Alert::firstButtonReturn};
  testenv::PeakPss summed;
  const auto endedBefore = WebProcessMemory::endings();
  // Counted from the opening: on a loaded machine the preview's page may be ended before the
  // editor is ready, and one ended before its window shows is told as the window shows.
  auto document = openWith(*controller, file);
  ASSERT_TRUE(document && waitForEditor(*document));
  document->showPreviewWindow();
  ASSERT_TRUE(document->previewWindowController());
  EXPECT_TRUE(waitFor([&] { return person().alertsShown.size() >= 2; }, 300))
      << person().alertsShown.size() << " notices; " << (WebProcessMemory::endings() - endedBefore) << " ended";
  summed.stop();
  std::printf("a preview whose prototype draws 100 canvases of 8192 x 6144: %zu ended, every process together grew"
              " %zu MB (at the peak: %s)\n",
              std::size_t(WebProcessMemory::endings() - endedBefore), summed.growth() >> 20, summed.atPeak().c_str());
  ASSERT_GE(person().alertsShown.size(), 2u);
  EXPECT_NE(person().alertsShown[0].informativeText.find("loaded again with your document"), std::string::npos)
      << person().alertsShown[0].informativeText;
  EXPECT_NE(person().alertsShown[1].informativeText.find("was not loaded again"), std::string::npos)
      << person().alertsShown[1].informativeText;
  EXPECT_LT(summed.growth(), gigabyte) << "every process together grew by " << (summed.growth() >> 20)
                                       << " MB (at the peak: " << summed.atPeak() << ")";
  // The editor, in a process of its own, goes on.
  EXPECT_TRUE(document->ostrelViewController().isDocumentReady());
  EXPECT_TRUE(editPage(*document, "Still editing"));
}

// An export whose HTML, from the page, carries 10 data: PNGs of 16384 × 16384 beside a plain
// frame: within a gigabyte, it ends with the plain frame written and the other written or said why.
TEST_F(PageMemory, AnExportOfHugeDataPicturesSaysWhyAndWritesTheRest) {
  auto file = writePlainDocument({});
  auto document = openWith(*controller, file);
  ASSERT_TRUE(document && waitForEditor(*document));
  exportInto(dir / "out");
  const Data png = testenv::palettePng(16384, 16384);
  gchar* base64 = g_base64_encode(png.data(), png.size());
  const std::string picture = std::string("data:image/png;base64,") + base64;
  g_free(base64);
  testenv::PeakPss summed;
  auto started = Clock::now();
  evaluate(*document, "OstrelStandIn.exportOutcome = null; (function () { var png = " + nlohmann::json(picture).dump() +
                          "; var html = '<!DOCTYPE html><html><body style=\"margin:0\">';"
                          " for (var i = 0; i < 10; i++) html += '<img style=\"width:80px;height:80px\" src=\"' + png + '\">';"
                          " html += '</body></html>';"
                          " var svg = '<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"100\"/>';"
                          " window._ipc.send('ExportHTML', { inputs: { '1x': ["
                          "  { html: html, svg: svg, width: 800, height: 100 },"
                          "  { html: '<!DOCTYPE html><html><body style=\"margin:0;background:#0a0\"></body></html>',"
                          "    svg: svg, width: 100, height: 100 } ] }, images: [], fonts: [], outputs: ["
                          "  { name: 'Drawn.png', type: 'png', keyPath: { scale: '1x', index: 0 } },"
                          "  { name: 'Plain.png', type: 'png', keyPath: { scale: '1x', index: 1 } } ] }); })(); true");
  EXPECT_TRUE(waitFor([&] { return evaluate(*document, "!!OstrelStandIn.exportOutcome") == nlohmann::json(true); }, 120))
      << "the export did not end within 120 s";
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  summed.stop();
  auto outcome = evaluate(*document, "OstrelStandIn.exportOutcome");
  ASSERT_TRUE(outcome && outcome->is_object());
  std::printf("the export of 10 data: PNGs of 16384 x 16384 ended in %.1f s (%s); every process together grew %zu MB"
              " (at the peak: %s)\n",
              seconds, outcome->dump().c_str(), summed.growth() >> 20, summed.atPeak().c_str());
  EXPECT_TRUE(fsys::exists(dir / "out" / "Plain.png")) << outcome->dump();
  if (!fsys::exists(dir / "out" / "Drawn.png")) {
    EXPECT_NE(outcome->value("reason", "").find("more memory than Korvel lets a page use"), std::string::npos)
        << outcome->dump();
  }
  EXPECT_LT(summed.growth(), gigabyte) << "every process together grew by " << (summed.growth() >> 20)
                                       << " MB (at the peak: " << summed.atPeak() << ")";
}

}  // namespace
