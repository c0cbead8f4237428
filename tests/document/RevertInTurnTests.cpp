// Revert to Saved takes its turn among the document's steps: answered while a Save As writes, it
// reverts the file the window holds once the Save As has ended; answered while a Duplicate waits
// for the editor's design, it follows the Duplicate, and the design the editor hands over late
// never lands on what the revert read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "DocumentTestSupport.h"
#include "canvas/OstrelViewController.h"
#include "document/DocumentController.h"
#include "document/KXDocument.h"
#include "platform/RunLoop.h"
#include "platform/WebView.h"
#include "foundation/Menu.h"
#include "foundation/WebActions.h"
#include "support/ManyPictures.h"
#include "support/PrivateDesktop.h"
#include "support/TestEnvironment.h"

using namespace doctests;
namespace fsys = std::filesystem;

namespace {

constexpr int saveInPlace = 0;
constexpr int saveAs = 1;

// Under AddressSanitizer every step runs several times slower: the main loop's bound there is what
// that build adds to the half second.
#if defined(__SANITIZE_ADDRESS__)
constexpr double editorTimeout = 180, mainLoopBound = 2;
#else
constexpr double editorTimeout = 10, mainLoopBound = 0.5;
#endif

bool pageSays(KXDocument& document, const std::string& expression) {
  auto answer = evaluate(document, expression);
  return answer && answer->is_boolean() && answer->get<bool>();
}

// The page keeps its design answers until released: the editor answers late.
constexpr const char* holdAnswers =
    "(function(){ var send = window._ipc.send; window.__held = [];"
    " window._ipc.send = function (m, a) { if (m === 'DocumentSaveDialogStart') { window.__held.push(a); return; }"
    " send(m, a); };"
    " window.__release = function () { window._ipc.send = send; var held = window.__held; window.__held = [];"
    " held.forEach(function (a) { send('DocumentSaveDialogStart', a); }); return true; };"
    " return true; })()";

// The design answer the page would give, handed to the bridge as the page's own message.
void answerAsThePage(KXDocument& document, const std::string& pageName) {
  nlohmann::json page = {{"id", "page-1"}, {"name", pageName}, {"layers", nlohmann::json::array()}};
  nlohmann::json design = {{"version", 1}, {"pages", nlohmann::json::array({page})}};
  WebView::ScriptMessage message;
  message.isString = true;
  message.text = R"({"method":"DocumentSaveDialogStart","arguments":)" + design.dump() + "}";
  message.length = message.text.size();
  document.ostrelViewController().webViewController().didReceiveScriptMessage(message);
}

class RevertInTurn : public ControllerTest {
 protected:
  // The person's clicks need a display of the test's own.
  static void SetUpTestSuite() { desktop = testenv::PrivateDesktop::startOrTell(); }
  static inline bool desktop = false;
  void SetUp() override {
    ControllerTest::SetUp();
    KXDocumentContainer::providerTimeout = KXDocument::flushTimeout = editorTimeout;
  }
  void TearDown() override {
    KXDocumentContainer::providerTimeout = KXDocument::flushTimeout = 10;
    ControllerTest::TearDown();
  }

  // A zip of the page `pageName` and `pictures` small pictures.
  fsys::path makeDocument(const std::string& name, const std::string& pageName, int pictures) {
    auto folder = testenv::freshFolder("source");
    writeProject(folder, pageName);
    for (int i = 0; i < pictures; ++i)
      std::ofstream(folder / "design/images" / manypictures::pictureName(i), std::ios::binary)
          << manypictures::randomBytes(1024, static_cast<unsigned>(i));
    auto file = dir / name;
    makeZip(folder, file);
    fsys::remove_all(folder);
    return file;
  }

  // A zip whose design takes `bytes`: the first page `pageName`, then pages of a few layers.
  fsys::path makeLargeDesign(const std::string& name, const std::string& pageName, std::size_t bytes) {
    auto folder = testenv::freshFolder("source");
    writeProject(folder, pageName);
    const std::string head =
        "{\"version\":1,\"pages\":[{\"id\":\"page-1\",\"name\":" + nlohmann::json(pageName).dump() + ",\"layers\":[]},";
    const std::string page =
        "{\"id\":\"p\",\"name\":\"Page\",\"layers\":[{\"kind\":\"text\",\"text\":\"Lorem ipsum\",\"x\":12.5,\"y\":4},"
        "{\"kind\":\"box\",\"x\":1,\"y\":2,\"width\":30}]},";
    const std::string tail = "{\"id\":\"p\",\"name\":\"Last\",\"layers\":[]}]}";
    std::ofstream out(folder / "design/document.json", std::ios::binary | std::ios::trunc);
    out << head;
    for (std::size_t written = head.size() + tail.size(); written + page.size() <= bytes; written += page.size())
      out << page;
    out << tail;
    out.close();
    auto file = dir / name;
    makeZip(folder, file);
    fsys::remove_all(folder);
    return file;
  }

  bool changedOnDiskAsked(std::size_t from) const {
    for (std::size_t i = from; i < person().alertsShown.size(); ++i)
      if (person().alertsShown[i].messageText.find("has changed on disk") != std::string::npos) return true;
    return false;
  }
};

// Doc open, edit, save, edit, Save As "Other", Revert answered while the Save As writes, one more
// edit, and the session's end (SIGTERM): the window is Other's all along, reverted to Other's file.
TEST_F(RevertInTurn, RevertAnsweredWhileSaveAsWritesRevertsTheFileTheWindowHoldsThen) {
  auto doc = makeDocument("Doc.korvelx", "Opened", 2000);
  auto other = dir / "Other.korvelx";
  std::size_t alerts = 0;
  {
    auto document = openWith(*controller, doc);
    ASSERT_TRUE(document);
    ASSERT_TRUE(waitForEditor(*document));
    ASSERT_TRUE(editPage(*document, "Saved in Doc"));
    ASSERT_FALSE(saveAndWait(*document, doc, KXDocument::zipType, saveInPlace));
    ASSERT_TRUE(editPage(*document, "Saved in Other"));
    alerts = person().alertsShown.size();

    std::optional<std::optional<Error>> savedAs;
    document->save(other, KXDocument::zipType, SaveOperation::saveAs,
                   [&](std::optional<Error> error) { savedAs = std::move(error); });
    // The editor's design is in; the file is being written beside the main loop.
    ASSERT_FALSE(savedAs) << "the Save As ended before the revert was asked";
    ASSERT_TRUE(controller->workUnderWay().on(other, {WorkUnderWay::Kind::saving}));
    person().alertAnswers.push_back(Alert::firstButtonReturn);  // "Revert"
    document->revertDocumentToSaved();
    ASSERT_TRUE(waitFor([&] { return savedAs.has_value() && person().alertAnswers.empty(); }, 300));
    ASSERT_FALSE(*savedAs) << (*savedAs)->description();
    // The revert ends with the page started again on what it read.
    ASSERT_TRUE(waitFor([&] { return !document->isReverting() && firstPageName(pageState(*document)) != "(none)"; },
                        300))
        << pageDiagnosis(*document);

    EXPECT_EQ(document->fileURL(), std::optional(other));
    EXPECT_EQ(document->displayName(), "Other");
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(pageNameInFolder(document->container()->projectDirectory()), "Saved in Other");
    EXPECT_TRUE(waitFor([&] { return firstPageName(pageState(*document)) == "Saved in Other"; }, 180))
        << "the window shows " << firstPageName(pageState(*document));

    // One more edit, and the session ends: nobody answers, and nothing needs to be asked.
    ASSERT_TRUE(waitForEditor(*document));
    ASSERT_TRUE(editPage(*document, "Last edit"));
    bool kept = false;
    document->saveForSessionEnd([&] { kept = true; });
    ASSERT_TRUE(waitFor([&] { return kept; }, 300));
    EXPECT_FALSE(changedOnDiskAsked(alerts)) << "a changed-on-disk question nothing caused";
    // The revert's own question, and nothing after it.
    EXPECT_EQ(person().alertsShown.size(), alerts + 1) << person().alertsShown.back().messageText;
    document->close();
  }
  EXPECT_EQ(firstPageName(documentInZip(other)), "Last edit");
  EXPECT_EQ(firstPageName(documentInZip(doc)), "Saved in Doc");

  // The next start: neither comes back edited, each with its own design.
  RunLoop::runUntil([] { return false; }, 0.2);
  EXPECT_EQ(reopenDraftsAndWait(*controller), 0u);
  for (const auto& [file, page] : {std::pair{doc, "Saved in Doc"}, std::pair{other, "Last edit"}}) {
    SCOPED_TRACE(file.filename().string());
    auto again = openWith(*controller, file);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->isDocumentEdited());
    EXPECT_EQ(pageNameInFolder(again->container()->projectDirectory()), page);
    again->close();
  }
}

// A document of 10,000 pictures, an edit, and Revert answered (alone, and while a Save As writes):
// from the answer until the page the revert starts, the page takes no click or key of the
// person's, so no edit is shown that the revert would then throw away; the new page takes them,
// and Ctrl+S keeps its edit.
TEST_F(RevertInTurn, ThePageTakesNoEditFromTheRevertsAnswerToItsNewPage) {
  auto doc = makeDocument("Ten Thousand.korvelx", "Opened", 10000);
  auto document = openWith(*controller, doc);
  ASSERT_TRUE(document);
  WebView& view = document->ostrelViewController().webViewController().webView();
  for (bool behindSaveAs : {false, true}) {
    SCOPED_TRACE(behindSaveAs ? "behind a Save As" : "alone");
    ASSERT_TRUE(waitForEditor(*document));
    ASSERT_TRUE(view.takesInput());
    ASSERT_TRUE(editPage(*document, "Thrown away"));
    std::optional<std::optional<Error>> savedAs;
    auto copy = dir / "Ten Thousand Again.korvelx";
    if (behindSaveAs) {
      document->save(copy, KXDocument::zipType, SaveOperation::saveAs,
                     [&](std::optional<Error> error) { savedAs = std::move(error); });
      ASSERT_FALSE(savedAs) << "the Save As ended before the revert was asked";
    }
    ASSERT_TRUE(pageSays(*document, "window.__beforeTheRevert = true"));
    person().alertAnswers.push_back(Alert::firstButtonReturn);  // "Revert"
    document->revertDocumentToSaved();
    ASSERT_TRUE(waitFor([&] { return person().alertAnswers.empty() && !view.takesInput(); }, 60));
    // Held until the page the revert starts: never given back to the page before it.
    bool givenBack = false;
    ASSERT_TRUE(waitFor([&] {
      if (view.takesInput() && pageSays(*document, "window.__beforeTheRevert === true")) givenBack = true;
      return !document->isReverting() && (!behindSaveAs || savedAs.has_value()) && view.takesInput() &&
             firstPageName(pageState(*document)) != "(none)";
    }, 600)) << pageDiagnosis(*document);
    EXPECT_FALSE(givenBack) << "the page before the revert took input again";
    if (behindSaveAs) {
      EXPECT_FALSE(*savedAs) << (*savedAs)->description();
    }
    EXPECT_FALSE(document->isDocumentEdited());
    ASSERT_TRUE(waitForEditor(*document));
    ASSERT_TRUE(editPage(*document, "After the revert"));
    auto file = *document->fileURL();
    ASSERT_FALSE(saveAndWait(*document, file, KXDocument::zipType, saveInPlace));
    EXPECT_EQ(firstPageName(documentInZip(file)), "After the revert");
  }
  document->close();
}

// The person, once Revert is answered, clicks Add Text in the page, and asks the Edit menu for an
// Undo and a Delete: nothing reaches the page, so nothing shown is taken back as the revert lands,
// and the file keeps what it held.
TEST_F(RevertInTurn, ThePersonsClickAndMenusReachNoPageARevertTakesBack) {
  if (!desktop) GTEST_SKIP() << "needs Xvfb and openbox";
  auto doc = makeDocument("Ten Thousand.korvelx", "Opened", 10000);
  auto document = openWith(*controller, doc);
  ASSERT_TRUE(document);
  auto& view = document->ostrelViewController().webViewController().webView();
  ASSERT_TRUE(waitForEditor(*document));
  ASSERT_TRUE(editPage(*document, "Thrown away"));
  auto button = evaluate(*document, "(function () { var r = document.getElementById('add-text')"
                                    ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  ASSERT_TRUE(button && button->is_array());
  // One text layer, selected: Undo and Delete would take it away, Add Text would add another.
  const std::string oneText = "window.OstrelStandIn.documentJSON.pages[0].layers.filter(function (l) {"
                              " return l.type === 'text'; }).length === 1";
  ASSERT_TRUE(pageSays(*document, "typeof window.OstrelStandIn.addLayer('text') === 'string'"));
  ASSERT_TRUE(pageSays(*document, oneText));
  person().alertAnswers.push_back(Alert::firstButtonReturn);  // "Revert"
  document->revertDocumentToSaved();
  ASSERT_TRUE(waitFor([&] { return person().alertAnswers.empty() && !view.takesInput(); }, 60));

  GtkWidget* top = gtk_widget_get_toplevel(view.widget());
  gtk_window_present(GTK_WINDOW(top));
  int wx = 0, wy = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(view.widget(), top, static_cast<int>((*button)[0].get<double>()),
                                   static_cast<int>((*button)[1].get<double>()), &wx, &wy);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  EXPECT_EQ(testenv::xdotool("mousemove --sync " + std::to_string(ox + wx) + " " + std::to_string(oy + wy) + " click 1"), 0);
  struct Asked {
    const char* action;
    std::optional<std::string> webAction;
  } menus[] = {{"undo:", std::nullopt}, {"delete:", std::nullopt}, {WebActions::selector, "delete"}};
  for (const auto& m : menus) {
    SCOPED_TRACE(m.action);
    MenuItem item("", m.action, "");
    item.representedObject = m.webAction;
    EXPECT_FALSE(view.validateUserInterfaceItem(item));
    EXPECT_TRUE(view.perform(item));
  }
  // Held until the revert's page: the click and the menus changed nothing shown.
  bool held = !view.takesInput();
  if (held) {
    EXPECT_TRUE(pageSays(*document, "window.OstrelStandIn.documentJSON.pages[0].name === 'Thrown away' && " + oneText));
  }
  ASSERT_TRUE(waitFor([&] {
    return !document->isReverting() && view.takesInput() && firstPageName(pageState(*document)) == "Opened";
  }, 600)) << pageDiagnosis(*document);
  EXPECT_TRUE(held) << "the revert landed before the page could be checked";
  EXPECT_FALSE(document->isDocumentEdited());
  auto file = *document->fileURL();
  ASSERT_FALSE(saveAndWait(*document, file, KXDocument::zipType, saveInPlace));
  auto saved = documentInZip(file);
  EXPECT_EQ(firstPageName(saved), "Opened");
  ASSERT_TRUE(saved);
  for (const auto& layer : (*saved)["pages"][0].value("layers", nlohmann::json::array()))
    EXPECT_NE(layer.value("type", ""), "text");
  document->close();
}

// Duplicate, then Revert while the editor's design answer is late: the Duplicate copies the edit
// the revert then throws away, or gives way saying the editor was late; the answer that comes
// after the revert's read never lands on what it read, and the main loop stays free.
TEST_F(RevertInTurn, ADuplicateThenARevertWhileTheEditorAnswersLate) {
  enum class Answer { beforeTheRead, afterTheRead };
  struct Case {
    const char* what;
    Answer answer;
  } cases[] = {
      {"the design answered while the revert waits its turn", Answer::beforeTheRead},
      {"the design answered once the duplicate gave up, as the revert reads", Answer::afterTheRead},
  };
  const std::size_t designBytes = 30u << 20;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = makeLargeDesign("Doc " + std::to_string(++n) + ".korvelx", "Saved", designBytes);
    auto document = openWith(*controller, file);
    ASSERT_TRUE(document);
    ASSERT_TRUE(waitFor([&] {
      return document->ostrelViewController().holdsDocumentDesign() &&
             pageSays(*document, "window.OstrelStandIn.documentJSON !== null");
    }, 300)) << pageDiagnosis(*document);
    ASSERT_TRUE(pageSays(*document, "(function(){ var s = window.OstrelStandIn; s.documentJSON.pages[0].name = "
                                    "'Thrown away'; window._ipc.send('DocumentDirty'); return true; })()"));
    ASSERT_TRUE(waitFor([&] { return document->isDocumentEdited(); }, 30));
    ASSERT_TRUE(pageSays(*document, holdAnswers));
    auto alerts = person().alertsShown.size();

    std::optional<Result<std::shared_ptr<Document>>> copied;
    // The main loop is watched from the Duplicate to the revert's end, but for the page's answer
    // crossing into korvel (30 MiB handed over by the web engine, as for any save of it).
    double longest = 0, crossing = 0;
    std::optional<manypictures::MainLoopWatch> watch;
    watch.emplace();
    if (c.answer == Answer::afterTheRead) KXDocument::flushTimeout = 2;
    document->duplicate([&](Result<std::shared_ptr<Document>> made) { copied = std::move(made); });
    ASSERT_TRUE(waitFor([&] { return pageSays(*document, "window.__held.length > 0"); }, 120))
        << "the editor was never asked for its design";
    person().alertAnswers.push_back(Alert::firstButtonReturn);  // "Revert"
    document->revertDocumentToSaved();
    ASSERT_TRUE(waitFor([&] { return person().alertAnswers.empty(); }, 30));

    if (c.answer == Answer::beforeTheRead) {
      RunLoop::runUntil([] { return false; }, 0.3);
      EXPECT_FALSE(copied) << "the duplicate ended without the design";
      longest = watch->longestSeconds();
      watch.emplace();
      ASSERT_TRUE(pageSays(*document, "window.__release()"));
      // The crossing ends once korvel holds the answer, whenever its message comes after the script.
      auto& design = document->ostrelViewController().dataSourceForDocumentJSON();
      ASSERT_TRUE(waitFor([&] { return design.hasAnswerInHand() || !design.dataNeedsToBeProvided(); }, 600));
      crossing = watch->longestSeconds();
      watch.emplace();
      ASSERT_TRUE(waitFor([&] { return copied.has_value(); }, 600));
      ASSERT_TRUE(*copied) << copied->error().description();
    } else {
      ASSERT_TRUE(waitFor([&] { return copied.has_value(); }, 120));
      KXDocument::flushTimeout = editorTimeout;
      ASSERT_FALSE(*copied) << "a copy without the editor's design";
      const auto& error = copied->error();
      EXPECT_EQ(error.info("NSLocalizedFailureReason").value_or(""), "The document \u201c" + file.stem().string() +
                                                                         "\u201d could not be duplicated.")
          << error.description();
      auto told = error.info("NSLocalizedRecoverySuggestion").value_or("");
      EXPECT_NE(told.find("didn\u2019t hand its design over in time"), std::string::npos) << told;
      EXPECT_EQ(told.find("Autosave Information"), std::string::npos) << told;
      // The revert follows at once; the page's answer comes as it reads, or once it has read.
      ASSERT_TRUE(waitFor([&] { return document->isReverting() || !document->isDocumentEdited(); }, 60));
      answerAsThePage(*document, "Thrown away");
    }
    ASSERT_TRUE(waitFor([&] { return !document->isReverting() && !document->container()->isWorkingInBackground(); },
                        600));
    RunLoop::runUntil([] { return false; }, 0.5);
    longest = std::max(longest, watch->longestSeconds());
    std::printf("%s: the main loop held at most %.2f s, and %.2f s as the page's answer crossed\n", c.what, longest,
                crossing);
    EXPECT_LT(longest, mainLoopBound) << "a step waited for another on the main loop";
    if (c.answer == Answer::beforeTheRead) {
      // The copy holds the document as it was when the Duplicate was asked.
      auto copy = std::dynamic_pointer_cast<KXDocument>(**copied);
      ASSERT_TRUE(copy);
      EXPECT_EQ(pageNameInFolder(copy->container()->projectDirectory()), "Thrown away");
      copy->close();
    }

    EXPECT_FALSE(document->isDocumentEdited()) << "edited with no edit";
    EXPECT_EQ(pageNameInFolder(document->container()->projectDirectory()), "Saved");
    EXPECT_TRUE(waitFor([&] { return firstPageName(pageState(*document)) == "Saved"; }, 300))
        << pageDiagnosis(*document);
    EXPECT_EQ(person().alertsShown.size(), alerts + 1) << person().alertsShown.back().messageText;
    // The quit's save: what the person threw away never reaches the file.
    bool kept = false;
    document->saveForSessionEnd([&] { kept = true; });
    ASSERT_TRUE(waitFor([&] { return kept; }, 300));
    EXPECT_EQ(firstPageName(documentInZip(file)), "Saved");
    EXPECT_FALSE(document->isDocumentEdited());
    document->close();
  }
}

}  // namespace
