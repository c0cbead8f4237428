// A page that asks for many pictures, or large ones, at once: every request ends, answered or
// refused, within what the open files, the memory and the time of a person's machine allow, and
// the rest of the program goes on meanwhile.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "DocumentTestSupport.h"
#include "document/DocumentController.h"
#include "document/KXDocument.h"
#include "export/Bitmap.h"
#include "platform/FileSystem.h"
#include "platform/PictureStore.h"
#include "platform/RunLoop.h"
#include "support/HostilePictures.h"
#include "support/ProcessMemory.h"
#include "support/SolidBitmap.h"
#include "support/TestEnvironment.h"

using namespace doctests;
namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// ask(address): fetches a picture and counts in window.tally how the page's engine decoded the
// answer: by its size ("WxH"), or as "refused"; window.ended counts the requests that ended.
const std::string tallyScript =
    " function measure(blob) { return new Promise(function (done, failed) {"
    "  var p = new Image(), url = URL.createObjectURL(blob);"
    "  p.onload = function () { URL.revokeObjectURL(url); done(p.naturalWidth + 'x' + p.naturalHeight); };"
    "  p.onerror = function () { URL.revokeObjectURL(url); failed(); }; p.src = url; }); }"
    " window.tally = {}; window.ended = 0; function ask(address) { return fetch(address).then(function (r) {"
    "  if (!r.ok) throw new Error(r.status); return r.blob(); }).then(measure)"
    "  .catch(function () { return 'refused'; })"
    "  .then(function (s) { tally[s] = (tally[s] || 0) + 1; ended++; return s; }); }";

class PictureServing : public ::testing::Test {
 protected:
  void SetUp() override {
    setUpDocumentTest();
    controller = std::make_unique<DocumentController>();
    dir = testenv::freshFolder("picture-serving");
  }
  void TearDown() override {
    if (controller) {
      for (auto& d : controller->documents()) d->close();
      controller.reset();
      RunLoop::runUntil([] { return false; }, 0.2);
    }
  }

  // A project whose frame holds a red picture of 40 × 30, "red.png".
  std::shared_ptr<KXDocument> openProject() {
    auto source = dir / "source";
    writeProject(source, "Home");
    EXPECT_TRUE(fs::writeInside(source, "design/images/red.png", ImageEncoding::png(testenv::solidBitmap(40, 30, 255, 0, 0))));
    nlohmann::json layers = nlohmann::json::array();
    layers.push_back({{"id", "image-1"}, {"type", "image"}, {"image", "red.png"}, {"name", "red.png"},
                      {"x", 20}, {"y", 30}, {"width", 40}, {"height", 30}});
    nlohmann::json json = {{"version", 1}, {"pages", {{{"id", "page-1"}, {"name", "Home"}, {"layers", layers}}}}};
    std::ofstream(source / "design" / "document.json") << json.dump();
    makeZip(source, dir / "Project.korvelx");
    auto opened = openWith(*controller, dir / "Project.korvelx");
    EXPECT_TRUE(opened && waitForEditor(*opened));
    return opened;
  }

  // The page's tally once every one of `count` requests ended, or as it stands after `timeout`.
  nlohmann::json waitForTally(KXDocument& document, int count, double timeout) {
    nlohmann::json tally;
    bool ended = waitFor([&] {
      auto text = evaluate(document, "JSON.stringify({ended: ended, tally: tally})");
      if (!text || !text->is_string()) return false;
      auto seen = nlohmann::json::parse(text->get<std::string>());
      tally = seen["tally"];
      return seen["ended"] == count;
    }, timeout);
    EXPECT_TRUE(ended) << "not every request ended within " << timeout << " s: " << tally.dump();
    return tally;
  }

  std::unique_ptr<DocumentController> controller;
  fsys::path dir;
};

// The soft limit of open files, as most systems set it, for as long as it lives.
struct UsualFileLimit {
  rlimit before{};
  UsualFileLimit() {
    ::getrlimit(RLIMIT_NOFILE, &before);
    rlimit usual = before;
    usual.rlim_cur = std::min<rlim_t>(before.rlim_max, 1024);
    ::setrlimit(RLIMIT_NOFILE, &usual);
  }
  ~UsualFileLimit() { ::setrlimit(RLIMIT_NOFILE, &before); }
};

}  // namespace

// 2,000 small pictures asked at once under the usual limit of 1,024 open files: every one is
// drawn, and the document saves meanwhile.
TEST_F(PictureServing, ThousandsOfPicturesAskedAtOnceAreEachDrawnAndASaveGoesOnMeanwhile) {
  UsualFileLimit limit;
  auto document = openProject();
  ASSERT_TRUE(document);
  auto images = document->projectPath().value() / "design" / "images";
  constexpr int count = 2000;
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(fs::writeInside(images, "p" + std::to_string(i) + ".png",
                                ImageEncoding::png(testenv::solidBitmap(8, 6, std::uint8_t(i), 0, 255))));
  const auto asked = Clock::now();
  // The script's answer crosses behind the 2,000 requests it made, each taken up on the main loop
  // in turn: on a loaded machine that is longer than a script's usual wait.
  ASSERT_TRUE(evaluate(*document, tallyScript + " for (var i = 0; i < " + std::to_string(count) +
                                      "; ++i) ask('korvel-picture:p' + i + '.png'); true", 300));
  // An edit saved while the page waits for its pictures.
  ASSERT_TRUE(evaluate(*document, "OstrelStandIn.documentJSON.pages[0].name = 'Edited';"
                                  " window._ipc.send('DocumentDirty'); true"));
  ASSERT_TRUE(waitFor([&] { return document->isDocumentEdited(); }, 120));
  auto error = saveAndWait(*document, dir / "Project.korvelx", KXDocument::zipType, 0);
  EXPECT_FALSE(error) << error->description();
  const double saved = std::chrono::duration<double>(Clock::now() - asked).count();
  EXPECT_EQ(waitForTally(*document, count, 300), nlohmann::json({{"8x6", count}}));
  std::printf("2,000 pictures under 1,024 open files: saved after %.1f s, every one drawn after %.1f s\n", saved,
              std::chrono::duration<double>(Clock::now() - asked).count());
}

// Twelve pictures of 4096 × 4096, each padded to 255 MB, asked at once: every request ends, and
// the process that hosts the page grows by less than 1 GB. The bound on the wait only catches a
// hang: how long they take is for a benchmark, not a test on a loaded machine, where one not
// begun within the store's wait is refused, as it must be.
TEST_F(PictureServing, TwelvePaddedPicturesAskedAtOnceStayWithinAGigabyte) {
  auto document = openProject();
  ASSERT_TRUE(document);
  auto images = document->projectPath().value() / "design" / "images";
  constexpr int count = 12;
  {
    const Data picture = ImageEncoding::png(testenv::solidBitmap(4096, 4096, 0, 0, 255));
    for (int i = 0; i < count; ++i) {
      std::string name = "padded" + std::to_string(i) + ".png";
      ASSERT_TRUE(fs::writeInside(images, name, picture));
      fsys::resize_file(images / name, std::uintmax_t(255) << 20);
    }
  }
  testenv::ResidentPeak peak;
  testenv::PeakPss summed;
  const auto asked = Clock::now();
  ASSERT_TRUE(evaluate(*document, tallyScript + " for (var i = 0; i < " + std::to_string(count) +
                                      "; ++i) ask('korvel-picture:padded' + i + '.png'); true"));
  auto tally = waitForTally(*document, count, 300);
  EXPECT_GE(tally.value("4096x4096", 0), 1) << tally.dump();
  EXPECT_EQ(tally.value("4096x4096", 0) + tally.value("refused", 0), count) << tally.dump();
  std::printf("12 padded pictures: %.1f s, this process grew %zu MB, its processes' peak %zu MB\n",
              std::chrono::duration<double>(Clock::now() - asked).count(), peak.growth() >> 20, summed.stop() >> 20);
  EXPECT_LT(peak.growth(), std::size_t(1) << 30) << "grew by " << (peak.growth() >> 20) << " MB";
}

// 100 TIFFs of about 82 KB, each 8192 × 8192 of noise, asked at once at their full size: every
// request ends within two minutes, drawn or refused; a small picture asked after them is drawn
// while they are still being made; and the process that hosts the page, and all it started with
// it (the page's web processes, the network process, the project server) stay within 1 GB over
// where they stood.
TEST_F(PictureServing, AHundredNoisePicturesAskedWholeEachEndAndASmallOneAskedAfterIsDrawn) {
  auto document = openProject();
  ASSERT_TRUE(document);
  auto images = document->projectPath().value() / "design" / "images";
  constexpr int count = 100;
  for (int i = 0; i < count; ++i) {
    Data noise = testenv::noiseTiff(8192, 8192, std::uint32_t(i + 1));
    ASSERT_LT(noise.size(), std::size_t(84) << 10);
    ASSERT_TRUE(fs::writeInside(images, "noise" + std::to_string(i) + ".tiff", noise));
  }
  testenv::ResidentPeak peak;
  testenv::PeakPss summed;
  const auto asked = Clock::now();
  ASSERT_TRUE(evaluate(*document, tallyScript + " for (var i = 0; i < " + std::to_string(count) +
                                      "; ++i) ask('korvel-picture:noise' + i + '.tiff');"
                                      " window.small = null; ask('korvel-picture:red.png').then(function (s) {"
                                      "  small = {size: s, endedBefore: ended - 1}; }); true"));
  nlohmann::json small;
  ASSERT_TRUE(waitFor([&] {
    auto seen = evaluate(*document, "JSON.stringify(small)");
    if (seen && seen->is_string()) small = nlohmann::json::parse(seen->get<std::string>());
    return small.is_object();
  }, 120));
  const double smallSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
  EXPECT_EQ(small["size"], "40x30");
  EXPECT_LT(small["endedBefore"].get<int>(), count) << "the small picture waited for every large one";
  auto tally = waitForTally(*document, count + 1, 120);
  const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
  int drawn = tally.value("8192x8192", 0), refused = tally.value("refused", 0);
  EXPECT_EQ(drawn + refused, count) << tally.dump();
  summed.stop();
  std::printf("100 noise pictures: small one after %.1f s, all ended after %.1f s, %d drawn, %d refused;"
              " this process grew %zu MB, its processes' sum grew %zu MB (at its peak: %s)\n",
              smallSeconds, seconds, drawn, refused, peak.growth() >> 20, summed.growth() >> 20,
              summed.atPeak().c_str());
  EXPECT_LT(peak.growth(), std::size_t(3) << 29) << "grew by " << (peak.growth() >> 20) << " MB";
  EXPECT_LT(summed.growth(), std::size_t(1) << 30)
      << "every process together grew by " << (summed.growth() >> 20) << " MB (at the peak: " << summed.atPeak() << ")";
}
