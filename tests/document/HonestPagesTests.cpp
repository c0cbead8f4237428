// Honest documents keep their editor pages through every step: a revert that lands while the
// page is busy (laying out a large design, say) brings the page it starts once that page is free.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "DocumentTestSupport.h"
#include "canvas/OstrelViewController.h"
#include "canvas/WebViewController.h"
#include "document/DocumentController.h"
#include "document/KXDocument.h"
#include "document/storage/KXDocumentContainer.h"
#include "platform/RunLoop.h"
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

class HonestPages : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    KXDocumentContainer::providerTimeout = KXDocument::flushTimeout = providerTimeout;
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

  std::shared_ptr<KXDocument> document;
};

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

}  // namespace
