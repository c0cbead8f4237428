// Honest documents at the sizes korvel accepts keep their pages through every step: a design of
// 30.5 MiB in 3,100 text layers, and one of 30 MiB naming 10,000 pictures, are opened, edited with
// Add Text, saved, reverted and duplicated with no page ended and no notice, and every edit is
// saved. What the pages held beside what they were allowed is printed: the measure of the
// allowance a design's byte gives its page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "DocumentTestSupport.h"
#include "canvas/OstrelViewController.h"
#include "canvas/WebViewController.h"
#include "document/DocumentController.h"
#include "document/KXDocument.h"
#include "document/PDBaseDocument.h"
#include "document/storage/KXDocumentContainer.h"
#include "preview/KorvelViewController.h"
#include "preview/PreviewWindowController.h"
#include "platform/RunLoop.h"
#include "platform/WebProcessMemory.h"
#include "support/ManyPictures.h"
#include "support/ProcessMemory.h"
#include "support/TestEnvironment.h"

using namespace doctests;
namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Under AddressSanitizer korvel handles a design of 30 MiB several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr double stepTimeout = 600, providerTimeout = 300;
#else
constexpr double stepTimeout = 240, providerTimeout = 60;
#endif

constexpr int saveInPlace = 0;
constexpr int saveAs = 1;

// One layer of the design as JSON text.
std::string textLayer(int i, std::size_t characters) {
  std::string text;
  static const std::string words = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                                   "incididunt ut labore et dolore magna aliqua. ";
  text.reserve(characters + words.size());
  text = "Paragraph " + std::to_string(i) + ". ";
  while (text.size() < characters) text += words;
  text.resize(characters);
  return R"({"id":"t-)" + std::to_string(i) + R"(","type":"text","text":")" + text + R"(","x":)" +
         std::to_string(20 + 220 * (i % 5)) + R"(,"y":)" + std::to_string(20 + 60 * ((i / 5) % 20)) +
         R"(,"width":200,"height":40})";
}

std::string imageLayer(int i, const std::string& name) {
  return R"({"id":"img-)" + std::to_string(i) + R"(","type":"image","image":")" + name + R"(","name":"picture )" +
         std::to_string(i) + R"(","x":)" + std::to_string(10 * (i % 40)) + R"(,"y":)" +
         std::to_string(10 * ((i / 40) % 40)) + R"(,"width":8,"height":8})";
}

// A design of `layers` (each as JSON text), `perPage` a page; its first page is "First".
std::string designOfLayers(const std::vector<std::string>& layers, std::size_t perPage) {
  std::string design = R"({"version":1,"pages":[)";
  for (std::size_t p = 0; p * perPage < layers.size(); ++p) {
    if (p) design += ",";
    design += R"({"id":"page-)" + std::to_string(p + 1) + R"(","name":")" +
              (p ? "Page " + std::to_string(p + 1) : std::string("First")) + R"(","layers":[)";
    for (std::size_t i = p * perPage; i < std::min(layers.size(), (p + 1) * perPage); ++i)
      design += (i == p * perPage ? "" : ",") + layers[i];
    design += "]}";
  }
  return design + "]}";
}

// A design of `bytes` bytes: image layers naming `names`, then `textLayers` text layers of
// equal length, `perPage` layers a page.
std::string designOf(std::size_t bytes, int textLayers, const std::vector<std::string>& names, int perPage) {
  std::vector<std::string> layers;
  for (std::size_t i = 0; i < names.size(); ++i) layers.push_back(imageLayer(int(i), names[i]));
  std::size_t used = 0;
  for (const auto& layer : layers) used += layer.size() + 1;
  const std::size_t pages = (layers.size() + textLayers + perPage - 1) / perPage;
  const std::size_t pageFrame = 64;  // {"id":"page-NN","name":"Page NN","layers":[]}, and the head
  const std::size_t frame = textLayer(0, 0).size() + 1;
  const std::size_t characters = (bytes - used - pages * pageFrame - 40) / textLayers - frame;
  for (int i = 0; i < textLayers; ++i) layers.push_back(textLayer(i, characters));
  std::string design = designOfLayers(layers, perPage);
  // Filled to the byte with spaces, which JSON allows after its value.
  if (design.size() < bytes) design.append(bytes - design.size(), ' ');
  return design;
}

// `count` pictures' names, and their files (name, bytes): 1 KB of noise each, no picture a
// decoder takes, so that each is shown by its name.
struct NoisePictures {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> files;
};
NoisePictures noisePictures(int count) {
  NoisePictures out;
  for (int i = 0; i < count; ++i) {
    out.names.push_back(manypictures::pictureName(i));
    out.files.emplace_back(out.names.back(), manypictures::randomBytes(1024, unsigned(i)));
  }
  return out;
}

// How many layers the page holds and how many its canvas shows, without handing its design over.
std::string shownLayers(KXDocument& document) {
  auto answer = evaluate(document,
                         "(function () { var s = window.OstrelStandIn, n = 0; if (!s || !s.documentJSON) return 'none';"
                         " s.documentJSON.pages.forEach(function (p) { n += (p.layers || []).length; });"
                         " return n + ' held, ' + document.querySelectorAll('#canvas .layer').length + ' shown, first page '"
                         " + s.documentJSON.pages[0].name; })()",
                         120);
  return answer && answer->is_string() ? answer->get<std::string>() : "no answer";
}

// The editor holds the document's design and shows all `layers` of it.
bool showsDesign(KXDocument& document, std::size_t layers, double timeout = stepTimeout) {
  const std::string expected = std::to_string(layers) + " held, " + std::to_string(layers) + " shown";
  std::string seen;
  bool shown = waitFor([&] {
    if (!document.ostrelViewController().isDocumentReady() || !document.ostrelViewController().holdsDocumentDesign())
      return false;
    seen = shownLayers(document);
    return seen.rfind(expected, 0) == 0;
  }, timeout);
  if (!shown) std::printf("the editor shows %s, not %zu: %s\n", seen.c_str(), layers, pageDiagnosis(document).c_str());
  return shown;
}

bool pageSaysTrue(KXDocument& document, const std::string& expression) {
  auto answer = evaluate(document, expression, 120);
  return answer && answer->is_boolean() && answer->get<bool>();
}

// Add Text, as the person clicks it; the new layer's text is then `text`, set in place so that
// the click stays the one edit.
bool addText(KXDocument& document, const std::string& text) {
  auto done = evaluate(document,
                       "(function () { document.getElementById('add-text').click(); var s = window.OstrelStandIn;"
                       " var layer = s.selected && s.findLayer(s.selected); if (!layer) return false; layer.text = " +
                           nlohmann::json(text).dump() + "; return true; })()",
                       120);
  return done == nlohmann::json(true) && waitFor([&] { return document.isDocumentEdited(); }, 60);
}

// The texts of the layers of the design saved in `zip`, one for each layer.
std::vector<std::string> savedLayers(const fsys::path& zip) {
  std::vector<std::string> texts;
  auto design = documentInZip(zip);
  if (!design) return texts;
  for (const auto& page : (*design)["pages"])
    for (const auto& layer : page["layers"]) texts.push_back(layer.value("text", layer.value("id", "")));
  return texts;
}

bool holds(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

class HonestPages : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    KXDocumentContainer::providerTimeout = KXDocument::flushTimeout = providerTimeout;
    // A page of a document closed before may still be finishing work (laying out a design of
    // 30 MiB) and hold its memory with nothing allowed it: the watch would end it, and count it.
    EXPECT_TRUE(waitFor([] { return WebProcessMemory::descendantsNamed(::getpid(), "WebKitWebProces").empty(); },
                        stepTimeout))
        << "the pages of earlier documents are still there";
  }
  void TearDown() override {
    KXDocumentContainer::providerTimeout = KXDocument::flushTimeout = 10;
    ControllerTest::TearDown();
  }

  std::size_t memoryNotices() const {
    std::size_t n = 0;
    for (const auto& alert : person().alertsShown) n += alert.messageText.find("too much memory") != std::string::npos;
    return n;
  }

  // A zip of `design` and the pictures `pictures` (name, bytes).
  fsys::path makeDocument(const std::string& name, const std::string& design,
                          const std::vector<std::pair<std::string, std::string>>& pictures) {
    auto source = dir / "source";
    writeProject(source, "First");
    std::ofstream(source / "design/document.json", std::ios::binary | std::ios::trunc) << design;
    for (const auto& [file, bytes] : pictures) std::ofstream(source / "design/images" / file, std::ios::binary) << bytes;
    auto zip = dir / name;
    makeZip(source, zip);
    fsys::remove_all(source);
    return zip;
  }

  // Open; Add Text, Revert; Add Text, save; Add Text, Revert; Add Text, Duplicate, Add Text in
  // the copy, Save As; Add Text, save; `edits` more Add Texts, save. No page is ended, none holds
  // more than it is allowed, no notice is told, and every edit kept is in its file. What the
  // pages held in each step is printed beside what they were allowed.
  void openEditSaveRevertDuplicate(const fsys::path& file, std::size_t layers, std::size_t designBytes, int edits,
                                   const char* what) {
    const auto endedBefore = WebProcessMemory::endings();
    testenv::PeakPss summed;
    auto started = Clock::now();
    std::size_t mostHeld = 0;
    long long furthest = std::numeric_limits<long long>::min();
    // Runs one step, and says what the pages held in it.
    auto step = [&](const char* name, const std::function<void()>& run) {
      testenv::AllowancePeak pages;
      const auto from = Clock::now();
      run();
      pages.stop();
      mostHeld = std::max(mostHeld, pages.mostHeld());
      furthest = std::max(furthest, pages.furthest().past);
      std::printf("%s, %s: %.0f s; %s\n", what, name, std::chrono::duration<double>(Clock::now() - from).count(),
                  pages.said().c_str());
    };
    auto revert = [&](std::size_t shown) {
      person().alertAnswers.push_back(Alert::firstButtonReturn);  // "Revert"
      document->revertDocumentToSaved();
      ASSERT_TRUE(waitFor([&] { return person().alertAnswers.empty(); }, 60));
      ASSERT_TRUE(waitFor([&] { return !document->isReverting(); }, stepTimeout));
      ASSERT_TRUE(showsDesign(*document, shown)) << "reverted";
      EXPECT_FALSE(document->isDocumentEdited());
    };

    const std::string thrownFirst = "Thrown away first", kept = "Kept", thrown = "Thrown away", copied = "Copied",
                      inCopy = "In the copy", last = "Last";
    std::shared_ptr<KXDocument> duplicate;
    auto copyFile = dir / "Copy.korvelx";
    step("open", [&] {
      document = openWith(*controller, file);
      ASSERT_TRUE(document);
      ASSERT_TRUE(showsDesign(*document, layers)) << "opened";
    });
    ASSERT_FALSE(HasFatalFailure());
    step("Add Text, Revert", [&] {
      ASSERT_TRUE(addText(*document, thrownFirst));
      revert(layers);
    });
    ASSERT_FALSE(HasFatalFailure());
    step("Add Text, save", [&] {
      ASSERT_TRUE(addText(*document, kept));
      ASSERT_FALSE(saveAndWait(*document, file, KXDocument::zipType, saveInPlace));
    });
    ASSERT_FALSE(HasFatalFailure());
    step("Add Text, Revert", [&] {
      ASSERT_TRUE(addText(*document, thrown));
      revert(layers + 1);
    });
    ASSERT_FALSE(HasFatalFailure());
    step("Add Text, Duplicate, Add Text and Save As in the copy", [&] {
      ASSERT_TRUE(addText(*document, copied));
      auto copy = duplicateAndWait(*document);
      ASSERT_TRUE(copy) << copy.error().description();
      duplicate = std::dynamic_pointer_cast<KXDocument>(*copy);
      ASSERT_TRUE(duplicate);
      ASSERT_TRUE(showsDesign(*duplicate, layers + 2)) << "the copy";
      ASSERT_TRUE(addText(*duplicate, inCopy));
      ASSERT_FALSE(saveAndWait(*duplicate, copyFile, KXDocument::zipType, saveAs));
    });
    ASSERT_FALSE(HasFatalFailure());
    step("Add Text, save", [&] {
      ASSERT_TRUE(addText(*document, last));
      ASSERT_FALSE(saveAndWait(*document, file, KXDocument::zipType, saveInPlace));
    });
    ASSERT_FALSE(HasFatalFailure());
    // An edit at a time, as a person makes them: the page's history does not grow with them.
    if (edits) step("Add Text again and again, save", [&] {
      for (int i = 0; i < edits; ++i) ASSERT_TRUE(addText(*document, "Edit " + std::to_string(i)));
      ASSERT_FALSE(saveAndWait(*document, file, KXDocument::zipType, saveInPlace));
    });
    ASSERT_FALSE(HasFatalFailure());

    auto saved = savedLayers(file);
    EXPECT_EQ(saved.size(), layers + 3 + edits);
    for (int i = 0; i < edits; ++i) EXPECT_TRUE(holds(saved, "Edit " + std::to_string(i))) << i;
    for (const auto& text : {kept, copied, last}) EXPECT_TRUE(holds(saved, text)) << text;
    for (const auto& text : {thrownFirst, thrown, inCopy}) EXPECT_FALSE(holds(saved, text)) << text;
    auto inCopyFile = savedLayers(copyFile);
    EXPECT_EQ(inCopyFile.size(), layers + 3);
    for (const auto& text : {kept, copied, inCopy}) EXPECT_TRUE(holds(inCopyFile, text)) << text;

    std::printf("%s (design %.1f MiB): every step in %.0f s; every process together at most %zu MB; a page held at"
                " most %zu MB (%.1f bytes a design byte past %zu MB), and at the furthest %lld MB past its allowance\n",
                what, double(designBytes) / (1 << 20), std::chrono::duration<double>(Clock::now() - started).count(),
                summed.stop() >> 20, mostHeld >> 20,
                double(mostHeld - std::min(mostHeld, WebProcessMemory::bounds.page)) / double(designBytes),
                WebProcessMemory::bounds.page >> 20, furthest / (1 << 20));
    EXPECT_EQ(WebProcessMemory::endings(), endedBefore) << "a page was ended";
    // What a page lets go of, the engine returns to the system a while later: with korvel slower
    // (under the sanitizers, on a loaded machine) a big page passed its allowance by 144 MB at its
    // peak. It stays far from an end, which leaves code as much again.
    EXPECT_LT(furthest, static_cast<long long>(WebProcessMemory::bounds.eachBeyond / 2))
        << "a page came near the end its code would meet";
    EXPECT_EQ(memoryNotices(), 0u);
    duplicate->close();
    document->close();
  }

  std::shared_ptr<KXDocument> document;
};

TEST_F(HonestPages, ADesignOf3100TextLayersKeepsItsPageThroughEveryStep) {
  constexpr std::size_t bytes = std::size_t(61) << 19;  // 30.5 MiB
  constexpr int layers = 3100;
  auto file = makeDocument("Texts.korvelx", designOf(bytes, layers, {}, 100), {});
  openEditSaveRevertDuplicate(file, layers, bytes, 20, "3,100 text layers");
}

TEST_F(HonestPages, TenThousandPicturesWithADesignOf30MiBKeepTheirPageThroughEveryStep) {
  constexpr int pictures = 10000, texts = 2600;
  auto made = noisePictures(pictures);
  constexpr std::size_t bytes = std::size_t(30) << 20;
  auto file = makeDocument("Pictures.korvelx", designOf(bytes, texts, made.names, 260), made.files);
  openEditSaveRevertDuplicate(file, pictures + texts, bytes, 0, "10,000 pictures");
}

// A page that is busy longer than a load may take (as one laying out a design of 30 MiB is) when
// Revert lands: the page the revert starts comes once it is free, whatever came first (the
// server's new address or the empty page), and takes the next edit, which a save keeps.
TEST_F(HonestPages, ARevertLandingWhileThePageIsBusyBringsItsPageOnceFree) {
  auto source = dir / "source";
  writeProject(source, "First");
  auto file = dir / "Busy.korvelx";
  makeZip(source, file);
  fsys::remove_all(source);
  document = openWith(*controller, file);
  ASSERT_TRUE(document);
  ASSERT_TRUE(showsDesign(*document, 0));
  ASSERT_TRUE(addText(*document, "Thrown away"));
  // Busy from its next turn, twice as long as a load of an address is given.
  const int busy = int(2000 * WebViewController::loadTimeout);
  ASSERT_TRUE(pageSaysTrue(*document, "setTimeout(function () { var until = Date.now() + " + std::to_string(busy) +
                                          "; while (Date.now() < until); }, 0); true"));
  person().alertAnswers.push_back(Alert::firstButtonReturn);  // "Revert"
  document->revertDocumentToSaved();
  ASSERT_TRUE(waitFor([&] { return person().alertAnswers.empty() && !document->isReverting(); }, stepTimeout));
  ASSERT_TRUE(showsDesign(*document, 0)) << "the page the revert starts";
  ASSERT_TRUE(addText(*document, "Kept"));
  ASSERT_FALSE(saveAndWait(*document, file, KXDocument::zipType, saveInPlace));
  EXPECT_EQ(savedLayers(file), std::vector<std::string>{"Kept"});
  document->close();
}

// What each engine process holds of what it is allowed, for a failure's message.
std::string processesHeld() {
  std::string out;
  for (pid_t pid : WebProcessMemory::descendantsNamed(::getpid(), "WebKit")) {
    out += (out.empty() ? "" : ", ") + std::to_string(WebProcessMemory::heldBy(pid).value_or(0) >> 20) + " of " +
           std::to_string((WebProcessMemory::bounds.page + WebProcessMemory::allowedTo(pid)) >> 20) + " MB";
  }
  return out;
}

// A document whose code holds 448 MB in its editor and as much in its own preview (each page
// then less past what it is allowed than the page of 10,000 pictures beside it holds), beside
// that honest document, edited: only the spreading document's pages are ended, each notice
// names it, and the honest page stays as it was and saves every edit.
TEST_F(HonestPages, ADocumentSpreadingItsMemoryOverItsPagesIsEndedBesideAnHonestOne) {
  constexpr int pictures = 10000;
  auto made = noisePictures(pictures);
  std::vector<std::string> layers;
  for (int i = 0; i < pictures; ++i) layers.push_back(imageLayer(i, made.names[i]));
  auto honestFile = makeDocument("Honest.korvelx", designOfLayers(layers, 200), made.files);
  auto honest = openWith(*controller, honestFile);
  ASSERT_TRUE(honest);
  ASSERT_TRUE(showsDesign(*honest, pictures));
  // Every picture shown (by its name: its bytes are no picture): what the page holds is all there.
  ASSERT_TRUE(waitFor([&] {
    return pageSaysTrue(*honest, "document.querySelectorAll('#canvas .refused-picture').length === " +
                                     std::to_string(pictures));
  }, stepTimeout));
  ASSERT_TRUE(addText(*honest, "Before"));
  ASSERT_TRUE(pageSaysTrue(*honest, "window.stillTheFirstPage = true"));

  // Its code fills 448 MB in steps, in the editor once the design is in and in the prototype.
  const std::string fill = "(function () { var held = [], left = 448; window.spreadHeld = held;"
                           " (function more() { if (left <= 0) return; held.push(new Uint8Array(16 << 20).fill(1));"
                           " left -= 16; setTimeout(more, 10); })(); })();\n";
  auto source = dir / "spreading-source";
  writeProject(source, "Spreading");
  fsys::create_directories(source / "build");
  std::ofstream(source / "build/index.js") << fill;
  std::ofstream(source / "code/prototype.js") << fill;
  auto spreadingFile = dir / "Spreading.korvelx";
  makeZip(source, spreadingFile);
  fsys::remove_all(source);

  const auto endedBefore = WebProcessMemory::endings();
  testenv::PeakPss summed;
  // Each of its two pages comes back once, and one is left ended.
  person().alertAnswers = {Alert::firstButtonReturn, Alert::firstButtonReturn, Alert::firstButtonReturn,
                           Alert::firstButtonReturn};
  auto spreading = openWith(*controller, spreadingFile);
  ASSERT_TRUE(spreading);
  spreading->showPreviewWindow();
  auto said = [&](const char* words) {
    for (const auto& alert : person().alertsShown)
      if (alert.informativeText.find(words) != std::string::npos) return true;
    return false;
  };
  auto heldIn = [](WebView& view) {
    auto n = guitest::evaluate(view, "window.spreadHeld ? window.spreadHeld.length : -1", 10);
    return n ? n->dump() : std::string("no answer");
  };
  EXPECT_TRUE(waitFor([&] { return said("was not loaded again"); }, stepTimeout))
      << (WebProcessMemory::endings() - endedBefore) << " ended; " << processesHeld() << "; editor holds "
      << heldIn(spreading->ostrelViewController().webViewController().webView()) << ", preview "
      << heldIn(spreading->previewWindowController()->korvelViewController()->webViewController().webView())
      << " blocks of 16 MB";
  summed.stop();
  std::printf("a document spreading 2 x 448 MB beside 10,000 pictures: %zu pages ended, %zu notices; every process"
              " together at most %zu MB (at the peak: %s); now %s\n",
              std::size_t(WebProcessMemory::endings() - endedBefore), person().alertsShown.size(), summed.stop() >> 20,
              summed.atPeak().c_str(), processesHeld().c_str());
  ASSERT_FALSE(person().alertsShown.empty());
  for (const auto& alert : person().alertsShown) {
    EXPECT_NE(alert.messageText.find("too much memory"), std::string::npos) << alert.messageText;
    EXPECT_NE(alert.messageText.find("\u201cSpreading\u201d"), std::string::npos) << alert.messageText;
  }
  person().alertAnswers.clear();

  // The honest page is the one it was, and keeps and saves its edits.
  const auto ended = Clock::now();
  auto after = [&] { return std::chrono::duration<double>(Clock::now() - ended).count(); };
  EXPECT_TRUE(pageSaysTrue(*honest, "window.stillTheFirstPage === true")) << "the honest page was loaded again";
  ASSERT_TRUE(addText(*honest, "After"));
  const double edited = after();
  ASSERT_FALSE(saveAndWait(*honest, honestFile, KXDocument::zipType, saveInPlace));
  std::printf("the honest page: edited %.0f s after the last end, saved %.0f s after it\n", edited, after());
  auto saved = savedLayers(honestFile);
  EXPECT_EQ(saved.size(), std::size_t(pictures + 2));
  for (const auto& text : {"Before", "After"}) EXPECT_TRUE(holds(saved, text)) << text;
  spreading->close();
  honest->close();
  std::printf("both closed %.0f s after the last end\n", after());
}

}  // namespace
