// Every question a document asks, answered with Escape or by closing its window, on a display
// of the test's own under openbox, with the toolkit's alerts and the library sheet: nothing is
// replaced, reverted, overwritten, deleted or updated, and the edits stay in the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <functional>

#include "DocumentTestSupport.h"
#include "document/DocumentController.h"
#include "document/KXDocument.h"
#include "document/UpdateLibraryWindowController.h"
#include "document/storage/KXDocumentContainer.h"
#include "platform/GtkPersonInterfaces.h"
#include "platform/RunLoop.h"
#include "support/PrivateDesktop.h"
#include "support/TestEnvironment.h"

using namespace doctests;
namespace fsys = std::filesystem;

namespace {

// The ways a person answers a question without pressing any of its buttons.
struct Way {
  // Shown by SCOPED_TRACE so a failure names the way of answering that produced it.
  const char* name;
  const char* keys;  // xdotool's names
} const ways[] = {{"Escape", "Escape"}, {"the window's close", "alt+F4"}};

// Walks every toplevel window and returns the last mapped GtkMessageDialog in list order, or null
// if none is on screen; only the list itself is freed, never the windows in it.
GtkWindow* shownQuestion() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next)
    if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) found = GTK_WINDOW(it->data);
  g_list_free(windows);
  return found;
}

// The save panel is the person's: it names the place it is given.
class ChosenPlace : public Panels {
 public:
  // No file is ever chosen from the open panel.
  std::vector<fsys::path> runOpenPanel(const OpenPanelOptions&, GtkWindow*) override { return {}; }
  // Hands out the queued answers in the order the test pushed them; with the queue empty it gives
  // no answer at all.
  std::optional<SavePanelResult> runSavePanel(const SavePanelOptions&, GtkWindow*) override {
    if (person().saveAnswers.empty()) return std::nullopt;
    auto answer = person().saveAnswers.front();
    person().saveAnswers.pop_front();
    return answer;
  }
};

class Questions : public ::testing::Test {
 protected:
  // The private desktop is started once for the whole suite; SetUp skips every test when it could
  // not be started.
  static void SetUpTestSuite() {
    desktop = testenv::PrivateDesktop::startOrTell();
  }
  void SetUp() override {
    if (!desktop) GTEST_SKIP() << "needs Xvfb and openbox";
    setUpDocumentTest();
    installGtkPersonInterfaces();
    // Replaces the shared panels after the GTK person interfaces are installed, so save panels
    // take their answers from person().saveAnswers.
    Panels::setShared(std::make_unique<ChosenPlace>());
    controller = std::make_unique<DocumentController>();
    controller->setAutosavingDelay(0);
    dir = testenv::freshFolder("questions");
    // Documents made under dir sit in a git repository whose .gitignore already lists these
    // entries, unlike the repository in the git-settings test, whose .gitignore lists only
    // node_modules.
    fsys::create_directories(dir / ".git");
    std::ofstream(dir / ".gitignore") << ".cache\n.backups\n.npmrc\nnode_modules\n*.korvelxproj\n";
  }
  void TearDown() override {
    // A timeout still pending holds a pointer to this fixture, so it is removed before the fixture
    // goes away.
    if (answering) g_source_remove(answering);
    if (!controller) return;
    // Every document is closed before the controller is dropped; the run loop then spins for the
    // full 0.2 s, since its condition is never true, so pending events are handled.
    for (auto& d : controller->documents()) d->close();
    controller.reset();
    RunLoop::runUntil([] { return false; }, 0.2);
  }

  // Zips a freshly written project into dir/name; the first test calls it again with the same name
  // to give the open document's file new contents on disk.
  fsys::path makeDocument(const std::string& name, const std::string& pageName) {
    auto source = testenv::freshFolder("source");
    writeProject(source, pageName);
    makeZip(source, dir / name);
    return dir / name;
  }

  // A document on screen with an edit that has reached its working copy.
  std::shared_ptr<KXDocument> openAndEdit(const fsys::path& file) {
    // Returns null if the open fails or the editor never becomes ready; the checks after that only
    // record failures and still return the document.
    auto document = openWith(*controller, file);
    if (!document || !waitForEditor(*document)) return nullptr;
    EXPECT_TRUE(waitFor([&] { return gtk_window_is_active(document->windowForSheet()); }, 30));
    EXPECT_TRUE(editPage(*document, "Unsaved here"));
    EXPECT_TRUE(writeChangesAndWait(*document));
    return document;
  }

  // Once a question has the keyboard, the person answers it `way`; the main loop runs meanwhile,
  // so a question that holds it in a loop of its own is answered too.
  void answerNextQuestion(const Way& w) {
    // The way is kept on the fixture because the callback is a plain function, and it reaches the
    // fixture only through data.
    way = &w;
    answered = false;
    // Polls every 100 ms and keeps going until a message dialog is both mapped and active, so the
    // keys reach the question and not the document window.
    answering = g_timeout_add(100, +[](gpointer data) -> gboolean {
      auto* self = static_cast<Questions*>(data);
      GtkWindow* question = shownQuestion();
      if (!question || !gtk_window_is_active(question)) return G_SOURCE_CONTINUE;
      EXPECT_EQ(testenv::xdotool(std::string("key ") + self->way->keys), 0);
      self->answered = true;
      // Returning G_SOURCE_REMOVE already removes the source, so the id is cleared to keep
      // TearDown from removing it a second time.
      self->answering = 0;
      return G_SOURCE_REMOVE;
    }, this);
  }

  // Passes only if the document is still marked edited and its first page keeps the name
  // openAndEdit gave it.
  void expectEditsInTheWindow(KXDocument& document) {
    EXPECT_TRUE(document.isDocumentEdited());
    EXPECT_EQ(firstPageName(pageState(document)), "Unsaved here");
  }

  // Lists entries in the container base directory whose names contain the set-aside infix; with
  // the error_code form, a missing directory gives an empty list instead of throwing.
  static std::vector<fsys::path> setAsideCopies() {
    std::vector<fsys::path> found;
    std::error_code ec;
    for (const auto& item : fsys::directory_iterator(KXDocumentContainer::baseDirectory(), ec))
      if (item.path().filename().string().find(KXDocumentContainer::setAsideInfix) != std::string::npos)
        found.push_back(item.path());
    return found;
  }

  // Shared by all tests of the suite, since SetUpTestSuite is static.
  static inline bool desktop = false;
  std::unique_ptr<DocumentController> controller;
  fsys::path dir;
  const Way* way = nullptr;
  bool answered = false;
  guint answering = 0;
};

TEST_F(Questions, ASaveOverAFileChangedOnDiskIsCancelled) {
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    // Each way gets its own file name, built from its keys, so the two rounds never share a file.
    auto file = makeDocument(std::string("Changed ") + w.keys + ".korvelx", "Saved");
    auto document = openAndEdit(file);
    ASSERT_TRUE(document);
    // Rewrites the same file with another page name, so the save meets a file that changed on disk
    // since it was opened.
    makeDocument(file.filename().string(), "Changed elsewhere");
    auto theirs = readFile(file);
    // Counted before the save, so a revert that sets a copy aside would show as one more entry.
    auto copies = setAsideCopies().size();
    answerNextQuestion(w);
    EXPECT_TRUE(saveAndWait(*document, file, KXDocument::zipType, 0)) << "the save went on";
    EXPECT_TRUE(answered);
    EXPECT_FALSE(shownQuestion());
    EXPECT_TRUE(readFile(file) == theirs) << "the file was replaced";
    EXPECT_EQ(setAsideCopies().size(), copies) << "reverted";
    expectEditsInTheWindow(*document);
    document->close();
  }
}

TEST_F(Questions, ASaveAsOntoAnExistingFileIsCancelled) {
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    auto file = makeDocument(std::string("Mine ") + w.keys + ".korvelx", "Saved");
    auto other = makeDocument(std::string("Other ") + w.keys + ".korvelx", "Other");
    auto mine = readFile(file);
    auto theirs = readFile(other);
    auto document = openAndEdit(file);
    ASSERT_TRUE(document);
    // The Save As panel answers with the other, existing file, so the save has to ask whether to
    // replace it.
    person().saveAnswers.push_back(SavePanelResult{other, KXDocument::zipType});
    answerNextQuestion(w);
    // The outer optional is set once the callback runs and the inner one carries its error, so
    // checking *result asks that the cancelled Save As reported an error.
    std::optional<std::optional<Error>> result;
    document->saveDocumentAs([&](std::optional<Error> error) { result = error; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, 60));
    EXPECT_TRUE(*result) << "the Save As went on";
    EXPECT_TRUE(answered);
    EXPECT_TRUE(readFile(other) == theirs) << "the other file was replaced";
    EXPECT_TRUE(readFile(file) == mine) << "the document's own file changed";
    // The document must still point at its own file, not at the one offered in the panel.
    EXPECT_EQ(document->fileURL(), std::optional(file));
    expectEditsInTheWindow(*document);
    document->close();
  }
}

TEST_F(Questions, RevertToSavedIsCancelled) {
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    auto file = makeDocument(std::string("Revert ") + w.keys + ".korvelx", "Saved");
    auto saved = readFile(file);
    auto document = openAndEdit(file);
    ASSERT_TRUE(document);
    answerNextQuestion(w);
    document->revertDocumentToSaved();
    // After the question is answered and gone, the run loop spins 0.5 s more so a revert that went
    // on anyway has time to reach the file and the window.
    ASSERT_TRUE(waitFor([&] { return answered && !shownQuestion(); }, 60));
    RunLoop::runUntil([] { return false; }, 0.5);
    EXPECT_TRUE(readFile(file) == saved) << "the file changed";
    expectEditsInTheWindow(*document);
    document->close();
  }
}

TEST_F(Questions, ClosingANewDocumentIsCancelled) {
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    auto made = controller->openUntitledDocumentAndDisplay(true);
    ASSERT_TRUE(made) << made.error().description();
    auto document = std::dynamic_pointer_cast<KXDocument>(*made);
    ASSERT_TRUE(document && waitForEditor(*document));
    ASSERT_TRUE(waitFor([&] { return gtk_window_is_active(document->windowForSheet()); }, 30));
    ASSERT_TRUE(editPage(*document, "Unsaved here"));
    ASSERT_TRUE(writeChangesAndWait(*document));
    // Taken before the close is asked, to check afterwards that the working copy of the untitled
    // document still has its design.
    auto workingCopy = document->container()->projectDirectory();
    answerNextQuestion(w);
    std::optional<bool> closes;
    document->canClose([&](bool ok) { closes = ok; });
    ASSERT_TRUE(waitFor([&] { return closes.has_value(); }, 60));
    EXPECT_FALSE(*closes) << "the new document was deleted";
    EXPECT_TRUE(answered);
    EXPECT_TRUE(fsys::exists(workingCopy / "design" / "document.json"));
    expectEditsInTheWindow(*document);
    document->close();
  }
}

TEST_F(Questions, AddingSettingsToAGitRepositoryIsCancelled) {
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    auto repository = testenv::freshFolder(std::string("repository ") + w.keys);
    fsys::create_directories(repository / ".git");
    std::ofstream(repository / ".gitignore") << "node_modules\n";
    auto ignored = readFile(repository / ".gitignore");
    writeProject(repository / "Folder", "Folder");
    // Armed before the open, because the question is asked while the folder is being opened.
    answerNextQuestion(w);
    auto document = openWith(*controller, repository / "Folder");
    ASSERT_TRUE(document);
    ASSERT_TRUE(waitFor([&] { return answered && !shownQuestion(); }, 60));
    RunLoop::runUntil([] { return false; }, 0.5);
    // The repository's .gitignore must be unchanged, and no .gitignore may appear in the opened
    // folder.
    EXPECT_EQ(readFile(repository / ".gitignore"), ignored);
    EXPECT_FALSE(fsys::exists(repository / "Folder" / ".gitignore"));
    document->close();
  }
}

TEST_F(Questions, TheLibrarySheetUpdatesNothing) {
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    // The test makes a plain window of its own to carry the sheet, with no document involved.
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(parent), 600, 400);
    gtk_widget_show(parent);
    // The sheet comes over a window that has the keyboard, as over a document's.
    ASSERT_TRUE(waitFor([&] { return gtk_window_is_active(GTK_WINDOW(parent)); }, 30));
    UpdateLibraryWindowController sheet;
    int updates = 0;
    // Counts calls and reports success, so any update the sheet starts shows up in updates.
    sheet.updateFunction = [&] {
      ++updates;
      return true;
    };
    sheet.libraryVersion = LibraryVersion("1.0.0", "2.0.0", false);
    sheet.updateWindowForLibrary();
    std::optional<int> response;
    sheet.beginSheet(GTK_WINDOW(parent), [&](int r) { response = r; });
    ASSERT_TRUE(waitFor([&] { return gtk_window_is_active(sheet.window()); }, 30));
    // The keys are sent directly once the sheet's window is active, rather than through
    // answerNextQuestion.
    ASSERT_EQ(testenv::xdotool(std::string("key ") + w.keys), 0);
    ASSERT_TRUE(waitFor([&] { return response.has_value(); }, 30));
    EXPECT_EQ(*response, UpdateLibraryWindowController::responseAbort);
    EXPECT_EQ(updates, 0);
    // The keys must answer only the sheet and leave the window under it open.
    EXPECT_TRUE(gtk_widget_get_visible(parent)) << "the window under the sheet closed";
    gtk_widget_destroy(parent);
  }
}

// The window under the sheet closes while the sheet is shown: the sheet answers as its close
// does, and is shown anew over another window.
TEST_F(Questions, TheLibrarySheetGoneWithItsWindowAnswersCancel) {
  // One sheet object serves both rounds, so the second beginSheet runs after the first parent was
  // destroyed under it.
  UpdateLibraryWindowController sheet;
  sheet.libraryVersion = LibraryVersion("1.0.0", "2.0.0", false);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(parent);
    std::optional<int> response;
    sheet.beginSheet(GTK_WINDOW(parent), [&](int r) { response = r; });
    ASSERT_TRUE(sheet.window());
    gtk_widget_destroy(parent);
    // Checked with no waiting, so the response must already have been given by the time
    // gtk_widget_destroy returns.
    EXPECT_EQ(response, UpdateLibraryWindowController::responseAbort);
  }
}

}  // namespace
