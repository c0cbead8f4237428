/*
 * Helpers for document tests under GTK. A scripted person stands in for alerts and panels,
 * projects are written as folders and packed into zips through the document archive, and each
 * asynchronous operation (opening, duplicating, saving, writing changes) is started with a
 * completion that fills a shared slot, which is then polled on the main loop through waitFor with
 * a timeout. The Person returned by person() is shared state: tests queue answers before acting,
 * ScriptedAlert and ScriptedPanels take them front first, and installPerson empties it.
 * ControllerTest ties these together: SetUp installs everything in a fresh folder, and TearDown
 * closes every open document and checks that no alert answer was left over.
 */
#include "DocumentTestSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "canvas/OstrelViewController.h"
#include "document/DocumentController.h"
#include "document/DocumentHooks.h"
#include "document/KXDocument.h"
#include "document/storage/KXDocumentArchive.h"
#include "foundation/AppInfo.h"
#include "ipc/ExportPanels.h"
#include "platform/JsonCoder.h"
#include "platform/RunLoop.h"
#include "support/TestEnvironment.h"

namespace doctests {

// A function-local static, so every caller shares one Person made on first use; installPerson
// resets it by assignment, so references taken earlier stay valid.
Person& person() {
  static Person p;
  return p;
}

namespace {

class ScriptedAlert : public Alert {
 public:
  // Records each alert, then answers from the front of alertAnswers in queue order; with nothing
  // queued the test fails and the alert's close response is returned instead.
  int runModal(const AlertSpec& alert, GtkWindow*) override {
    person().alertsShown.push_back(alert);
    if (person().alertAnswers.empty()) {
      ADD_FAILURE() << "Unexpected alert: " << alert.messageText;
      return closeResponse(alert);  // dismissed: nothing changes
    }
    int answer = person().alertAnswers.front();
    person().alertAnswers.pop_front();
    return answer;
  }
  void beginSheet(const AlertSpec& alert, GtkWindow* window, std::function<void(int)> completion) override {
    int answer = runModal(alert, window);
    // With answerLater the completion is kept in heldSheets and not called here, so the test can
    // call it later; any other answer is delivered on a later main-queue turn rather than inside
    // beginSheet.
    if (answer == Person::answerLater) return person().heldSheets.push_back(completion);
    MainQueue::async([completion, answer] { completion(answer); });
  }
};

class ScriptedPanels : public Panels {
 public:
  std::vector<std::filesystem::path> runOpenPanel(const OpenPanelOptions&, GtkWindow*) override {
    // An empty queue stands for a cancelled panel: no paths when opening, nullopt when saving.
    if (person().openAnswers.empty()) return {};
    auto answer = person().openAnswers.front();
    person().openAnswers.pop_front();
    return answer;
  }
  std::optional<SavePanelResult> runSavePanel(const SavePanelOptions&, GtkWindow*) override {
    if (person().saveAnswers.empty()) return std::nullopt;
    auto answer = person().saveAnswers.front();
    person().saveAnswers.pop_front();
    return answer;
  }
};

}  // namespace

// The shared Alert and Panels are installed first, then Person is reset so that answers queued by
// an earlier test are dropped.
void installPerson() {
  Alert::setShared(std::make_unique<ScriptedAlert>());
  Panels::setShared(std::make_unique<ScriptedPanels>());
  person() = Person{};
}

void setUpDocumentTest(bool quietMessaging) {
  initGtk();
  useStandInEditor();
  installPerson();
  // Every document is allowed to open, and tracking calls are discarded.
  DocumentHooks::shouldOpenDocuments = [] { return true; };
  DocumentHooks::track = [](auto&, auto&) {};
  if (quietMessaging) {
    // Each observer is told at once that the messaging page did not load, and gets an empty token
    // back.
    DocumentHooks::observeIntercomLoaded = [](std::function<void(bool)> loaded) {
      loaded(false);
      return ObserverToken();
    };
  }
}

void writeProject(const std::filesystem::path& folder, const std::string& pageName, int version) {
  std::filesystem::create_directories(folder / "design" / "images");
  std::filesystem::create_directories(folder / "code");
  nlohmann::json document = {{"version", version},
                             {"pages", nlohmann::json::array({{{"id", "page-1"}, {"name", pageName}, {"layers", nlohmann::json::array()}}})}};
  std::ofstream(folder / "design" / "document.json") << JsonCoder::dump(document, JsonCoder::Style::pretty);
  std::ofstream(folder / "README.md") << "# " << pageName << "\n";
  std::ofstream(folder / "code" / "App.tsx") << "export function App() { return null }\n";
}

void makeZip(const std::filesystem::path& folder, const std::filesystem::path& zip) {
  // The folder is opened with the folder type and its manifest is regenerated, then the zip is
  // opened with the zip type and reflects the source; a failed ASSERT returns early from this void
  // function.
  auto source = KXDocumentArchive::open(folder, KXDocumentArchive::folderDocumentType, false, std::nullopt, false);
  ASSERT_TRUE(source) << source.error().description();
  (*source)->regenerateManifest();
  auto target = KXDocumentArchive::open(zip, KXDocumentArchive::zipDocumentType, true, std::nullopt, true);
  ASSERT_TRUE(target) << target.error().description();
  auto reflected = (*target)->reflect(**source);
  ASSERT_TRUE(reflected) << reflected.error().description();
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each chunk of document.json is appended to text by the sink; a failed open, read or parse yields
// nullopt.
std::optional<nlohmann::json> documentInZip(const std::filesystem::path& zip) {
  auto archive = KXDocumentArchive::open(zip, KXDocumentArchive::zipDocumentType, false, std::nullopt, true);
  if (!archive) return std::nullopt;
  std::string text;
  DataSink sink = [&](const std::uint8_t* bytes, std::size_t count) -> Result<void> {
    text.append(reinterpret_cast<const char*>(bytes), count);
    return {};
  };
  auto reader = (*archive)->backing().dataReader(KXDocumentArchive::relativePathForDocumentJSON);
  if (!reader(sink)) return std::nullopt;
  auto parsed = JsonCoder::parse(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<nlohmann::json> evaluate(KXDocument& document, const std::string& script, double timeout) {
  return guitest::evaluate(document.ostrelViewController().webViewController().webView(), script, timeout);
}

std::optional<nlohmann::json> pageState(KXDocument& document) {
  auto text = evaluate(document, "JSON.stringify(window.OstrelStandIn ? window.OstrelStandIn.documentJSON : null)");
  if (!text || !text->is_string()) return std::nullopt;
  auto parsed = JsonCoder::parse(text->get<std::string>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::string pageDiagnosis(KXDocument& document) {
  auto& page = document.ostrelViewController();
  auto seen = evaluate(document,
                       "JSON.stringify({at: location.href, standIn: !!window.OstrelStandIn, s: window.OstrelStandIn && "
                       "{holds: OstrelStandIn.holdsDesign, status: OstrelStandIn.designStatus, asks: "
                       "OstrelStandIn.designAsks, answers: OstrelStandIn.designAnswers, addresses: "
                       "OstrelStandIn.addresses, design: !!OstrelStandIn.documentJSON, heard: "
                       "OstrelStandIn.received.map(e => e.event).join(' ')}})");
  return "ready " + std::to_string(page.isDocumentReady()) + ", holds " + std::to_string(page.holdsDocumentDesign()) +
         ", awaiting server " + std::to_string(page.isAwaitingServer()) + ", committed " +
         page.webViewController().webView().committedURI() + ", page says " + (seen ? seen->dump() : "nothing");
}

// The slot lives in a shared_ptr so that a completion arriving after the 120-second wait has given
// up writes into live memory. On timeout the result is a null document with an error.
OpenOutcome openAndWait(DocumentController& controller, const std::filesystem::path& url, bool display) {
  auto outcome = std::make_shared<std::optional<OpenOutcome>>();
  controller.openDocument(url, display, [outcome](std::shared_ptr<Document> d, bool wasOpen, std::optional<Error> error) {
    *outcome = OpenOutcome{std::move(d), wasOpen, std::move(error)};
  });
  EXPECT_TRUE(waitFor([&] { return outcome->has_value(); }, 120)) << "the opening never ended";
  return outcome->value_or(OpenOutcome{nullptr, false, Error("test", 1, "The opening never ended.")});
}

// Done once no entry in the drafts folder is still opening; a missing folder leaves the iterator
// empty and counts as done. The count returned is whatever reopenAutosavedDrafts answered, not how
// many drafts succeeded.
std::size_t reopenDraftsAndWait(DocumentController& controller) {
  auto reopening = controller.reopenAutosavedDrafts();
  auto drafts = Document::draftFolder();
  EXPECT_TRUE(waitFor([&] {
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(drafts, ec))
      if (controller.isOpening(item.path())) return false;
    return true;
  }, 120)) << "a draft's reading never ended";
  return reopening;
}

Result<std::shared_ptr<Document>> duplicateAndWait(Document& document) {
  auto outcome = std::make_shared<std::optional<Result<std::shared_ptr<Document>>>>();
  document.duplicate([outcome](Result<std::shared_ptr<Document>> made) { *outcome = std::move(made); });
  EXPECT_TRUE(waitFor([&] { return outcome->has_value(); }, 120)) << "the duplicate never ended";
  return outcome->value_or(fail(Error("test", 1, "The duplicate never ended.")));
}

std::vector<std::filesystem::path> copyDrafts() {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(Document::draftFolder(), ec))
    if (item.path().filename().string().find(" copy (") != std::string::npos) found.push_back(item.path());
  return found;
}

std::shared_ptr<KXDocument> openWith(DocumentController& controller, const std::filesystem::path& url) {
  auto outcome = openAndWait(controller, url);
  EXPECT_FALSE(outcome.error) << outcome.error->description();
  // The cast yields null when the opening failed or the document is not a KXDocument.
  return std::dynamic_pointer_cast<KXDocument>(outcome.document);
}

bool waitForEditor(KXDocument& document) {
  // Both the controller's ready flag and a page state that is a JSON object are needed, waited for
  // up to 180 seconds.
  bool ready = waitFor([&] {
    if (!document.ostrelViewController().isDocumentReady()) return false;
    auto state = pageState(document);
    return state && state->is_object();
  }, 180);
  if (!ready) {
    // What the page says of itself tells a page that never started from one without its design.
    std::printf("The editor page never got ready: %s\n", pageDiagnosis(document).c_str());
  }
  return ready;
}

bool editPage(KXDocument& document, const std::string& newName) {
  // newName is JSON-encoded so that quotes and backslashes make a valid script string. The page
  // then sends DocumentDirty, and success waits up to 30 seconds for the document to count as
  // edited.
  auto done = evaluate(document, "(function(){ var s = window.OstrelStandIn; s.documentJSON.pages[0].name = " +
                                     nlohmann::json(newName).dump() + "; window._ipc.send('DocumentDirty'); return true; })()");
  if (!done) return false;
  return waitFor([&] { return document.isDocumentEdited(); }, 30);
}

std::optional<Error> saveAndWait(KXDocument& document, const std::filesystem::path& url, const std::string& type,
                                 int operation) {
  // Nested optional: the outer one is set once the completion runs, and the inner one holds its
  // error, if any.
  auto result = std::make_shared<std::optional<std::optional<Error>>>();
  document.save(url, type, static_cast<SaveOperation>(operation),
                [result](std::optional<Error> error) { *result = std::move(error); });
  waitFor([&] { return result->has_value(); }, 90);
  if (!result->has_value()) return Error("test", 1, "The save never completed.");
  return **result;
}

std::string firstPageName(const std::optional<nlohmann::json>& document) {
  if (!document || !document->contains("pages")) return "(none)";
  // Only the first page is read; value() gives "(none)" when it has no name.
  return (*document)["pages"][0].value("name", "(none)");
}

std::string pageNameInFolder(const std::filesystem::path& folder) {
  // Parsing without exceptions: a missing or malformed file becomes a discarded value, and so
  // "(none)".
  auto parsed = nlohmann::json::parse(readFile(folder / "design" / "document.json"), nullptr, false);
  return firstPageName(parsed.is_discarded() ? std::nullopt : std::optional(parsed));
}

bool writeChangesAndWait(KXDocument& document) {
  // Shared with the callback, which may come after a wait that gave up.
  auto written = std::make_shared<bool>(false);
  document.container()->writeChanges([written] { *written = true; });
  return waitFor([&] { return *written; });
}

ControllerTest::ControllerTest() = default;
ControllerTest::~ControllerTest() = default;

void ControllerTest::SetUp() {
  setUpDocumentTest();
  controller = std::make_unique<DocumentController>();
  // A delay of zero, so autosaves are not held back in these tests.
  controller->setAutosavingDelay(0);
  dir = testenv::freshFolder("documents");
  // The folder gets a repository marker and a .gitignore listing these entries, so documents made
  // under dir sit in a repository that ignores them.
  std::filesystem::create_directories(dir / ".git");
  std::ofstream(dir / ".gitignore") << ".cache\n.backups\n.npmrc\nnode_modules\n*.korvelxproj\n";
}

void ControllerTest::TearDown() {
  // The list is copied before closing, so the loop does not walk the controller's own list while
  // documents close.
  auto open = controller->documents();
  for (auto& d : open) d->close();
  open.clear();
  controller.reset();
  // The predicate never holds, so the loop runs the full 0.2 seconds and lets queued main-queue
  // work finish before the leftover answers are checked.
  RunLoop::runUntil([] { return false; }, 0.2);
  EXPECT_TRUE(person().alertAnswers.empty()) << "unused answers";
}

// The point is mapped into the toplevel's coordinates, then the toplevel window's screen origin is
// added; x and y are truncated to int.
std::pair<int, int> onScreen(GtkWidget* view, double x, double y) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  int wx = 0, wy = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(view, top, int(x), int(y), &wx, &wy);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + wx, oy + wy};
}

void exportInto(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  // Each panel answers on a later main-queue turn: the folder itself, folder/name for a file, and
  // yes to overwriting.
  ExportPanels::shared().selectFolder = [folder](ExportQualityOptions, GtkWindow*, const std::filesystem::path&,
                                                 ExportPanels::PathCompletion done) {
    MainQueue::async([done, folder] { done(folder); });
  };
  ExportPanels::shared().selectFile = [folder](const std::string& name, ExportQualityOptions, GtkWindow*,
                                               const std::filesystem::path&, ExportPanels::PathCompletion done) {
    MainQueue::async([done, file = folder / name] { done(file); });
  };
  ExportPanels::shared().askOverwrite = [](GtkWindow*, ExportPanels::OverwriteCompletion done) {
    MainQueue::async([done] { done(true, false); });
  };
}

void expectRenamedWithTextSaved(KXDocument& document, const std::filesystem::path& zip) {
  // Saved in place with the zip type and read back; the test passes only if some layer of the
  // first page has the text "Text".
  auto error = saveAndWait(document, zip, KXDocument::zipType, static_cast<int>(SaveOperation::save));
  ASSERT_FALSE(error) << error->description();
  auto saved = documentInZip(zip);
  EXPECT_EQ(firstPageName(saved), "Renamed");
  ASSERT_TRUE(saved && (*saved)["pages"][0].contains("layers"));
  bool hasText = false;
  for (const auto& layer : (*saved)["pages"][0]["layers"]) hasText = hasText || layer.value("text", "") == "Text";
  EXPECT_TRUE(hasText) << saved->dump();
}

}  // namespace doctests
