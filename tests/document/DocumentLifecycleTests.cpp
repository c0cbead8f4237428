// Real documents under the virtual display: a ".korvelx" made by the zip library and a project
// folder, each loaded into the stand-in editor through the stand-in project server, edited,
// saved, saved as, reverted, duplicated, closed and reopened.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "DocumentTestSupport.h"
#include "account/LoginController.h"
#include "canvas/OstrelError.h"
#include "canvas/OstrelViewController.h"
#include "document/DocumentController.h"
#include "document/DocumentHooks.h"
#include "document/ImagesPasteboard.h"
#include "document/KXDocument.h"
#include "document/storage/KXDocumentContainer.h"
#include "document/storage/KXDocumentError.h"
#include "foundation/AppInfo.h"
#include "ipc/PasteboardTypes.h"
#include "platform/ErrorWording.h"
#include "platform/Pasteboard.h"
#include "platform/RunLoop.h"
#include "platform/Workspace.h"
#include "server/ServerController.h"
#include "support/TestEnvironment.h"

using namespace doctests;
namespace fsys = std::filesystem;

namespace {

// Operation numbers passed as the last argument of saveAndWait, so a test can name the kind of
// save it asks for; the tests below pass save and saveAs.
constexpr int save = 0, saveAs = 1, autosaveInPlace = 4;

// Tests of whole document lifecycles, built on ControllerTest's controller and temporary folder,
// with two shortcuts for opening a file through that controller.
class Documents : public ControllerTest {
 protected:
  // Opens through the fixture's controller and hands back the document, or null when the open
  // failed.
  std::shared_ptr<KXDocument> open(const fsys::path& url) { return openWith(*controller, url); }

  // Builds a project under "source-<name>", zips it to the fixture folder as <name>, opens it, and
  // waits for its editor. A test that opens two documents passes distinct names, as both the
  // source folder and the zip are named from it.
  std::shared_ptr<KXDocument> openZip(const std::string& pageName, const std::string& name = "Project.korvelx") {
    auto source = dir / ("source-" + name);
    writeProject(source, pageName);
    auto zip = dir / name;
    makeZip(source, zip);
    auto document = open(zip);
    // A non-fatal expectation, since a fatal gtest assertion can only be used in a function
    // returning void; a caller still gets the document back when the editor did not come up in
    // time.
    if (document) {
      EXPECT_TRUE(waitForEditor(*document));
    }
    return document;
  }

};

// A saved zip is checked four ways: its bytes changed, its design holds the edit, the archive
// passes unzip's own test, and its recorded manifest and uuid agree with what the document holds.
TEST_F(Documents, AZipSavesTheEditorsDocumentIntoTheZip) {
  auto document = openZip("Home");
  ASSERT_TRUE(document);
  EXPECT_EQ(firstPageName(pageState(*document)), "Home");
  EXPECT_FALSE(document->isDocumentEdited());
  // For a zip the project directory is a working copy, not the file that was opened.
  EXPECT_FALSE(document->container()->projectDirectoryIsOrigin());

  ASSERT_TRUE(editPage(*document, "Edited"));
  EXPECT_TRUE(document->isDocumentEdited());
  // The window title carries the edited state after an em dash, and loses it once the save has
  // ended.
  EXPECT_STREQ(gtk_window_get_title(document->windowForSheet()), "Project \u2014 Edited");
  auto zip = *document->fileURL();
  // The bytes before the save, so the save can be shown to have rewritten the file.
  auto before = readFile(zip);
  auto error = saveAndWait(*document, zip, KXDocument::zipType, save);
  ASSERT_FALSE(error) << error->description();

  EXPECT_FALSE(document->isDocumentEdited());
  EXPECT_STREQ(gtk_window_get_title(document->windowForSheet()), "Project");
  EXPECT_NE(readFile(zip), before);
  EXPECT_EQ(firstPageName(documentInZip(zip)), "Edited");
  // "unzip -tq" tests every entry quietly and exits with 0 only if each one passes.
  EXPECT_EQ(testenv::run("unzip -tq '" + zip.string() + "' >/dev/null 2>&1"), 0);
  auto archive = KXDocumentArchive::open(zip, KXDocument::zipType, false, std::nullopt, true);
  ASSERT_TRUE(archive);
  auto recorded = (*archive)->manifest().files;
  ASSERT_TRUE(recorded);
  (*archive)->regenerateManifest();
  EXPECT_EQ((*archive)->manifest().files, recorded);
  EXPECT_EQ((*archive)->uuid(), document->container()->uuid());
}

// A file is read beside the main loop: asked twice meanwhile it opens once, into one window, and
// the welcome window stays until then. Given up while it reads, as a quit gives it up, it leaves
// no document, no window and nothing half written among the working copies.
TEST_F(Documents, AFileReadBesideTheMainLoopOpensOnceAndCanBeGivenUp) {
  // Counts how often the welcome window is asked to close; it must stay open until the first open
  // has ended, and close exactly once for two requests.
  int welcomeClosed = 0;
  // Takes the hook's value when constructed and puts it back when the test's scope ends, so even
  // an early return from a failed fatal assertion leaves the hook as it was. It is declared before
  // the hook is replaced on the next line.
  struct Restore {
    std::function<void()> was = DocumentHooks::closeWelcomeWindow;
    ~Restore() { DocumentHooks::closeWelcomeWindow = was; }
  } restore;
  DocumentHooks::closeWelcomeWindow = [&] { ++welcomeClosed; };
  auto makeDocument = [&](const std::string& name) {
    auto source = dir / ("source-" + name);
    writeProject(source, name);
    // 400 numbered image files give the archive many entries to read; the last one, 399.png, is
    // checked at the end to show the second document was read whole.
    for (int i = 0; i < 400; ++i) std::ofstream(source / "design" / "images" / (std::to_string(i) + ".png")) << i;
    auto zip = dir / (name + ".korvelx");
    makeZip(source, zip);
    return zip;
  };
  auto zip = makeDocument("Twice");
  std::vector<OpenOutcome> outcomes;
  // Both requests are made before the main loop turns: the first starts the read, the second finds
  // it in progress, and both callbacks must report the same document, the second with wasOpen set.
  for (int i = 0; i < 2; ++i)
    controller->openDocument(zip, true, [&](std::shared_ptr<Document> d, bool wasOpen, std::optional<Error> e) {
      outcomes.push_back({std::move(d), wasOpen, std::move(e)});
    });
  // Empty here shows neither callback ran inside openDocument itself.
  EXPECT_TRUE(outcomes.empty()) << "the file was read on the main loop";
  EXPECT_TRUE(controller->isOpening(zip));
  EXPECT_EQ(welcomeClosed, 0);
  ASSERT_TRUE(waitFor([&] { return outcomes.size() == 2; }, 120));
  for (const auto& outcome : outcomes) EXPECT_FALSE(outcome.error) << outcome.error->description();
  ASSERT_TRUE(outcomes[0].document);
  EXPECT_EQ(outcomes[0].document, outcomes[1].document);
  EXPECT_FALSE(outcomes[0].wasOpen);
  EXPECT_TRUE(outcomes[1].wasOpen);
  EXPECT_EQ(controller->documents().size(), 1u);
  EXPECT_EQ(welcomeClosed, 1);
  auto document = std::dynamic_pointer_cast<KXDocument>(outcomes[0].document);
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->windowForSheet());
  ASSERT_TRUE(waitForEditor(*document));
  EXPECT_EQ(firstPageName(pageState(*document)), "Twice");
  document->close();

  auto other = makeDocument("Given up");
  std::optional<OpenOutcome> stopped;
  controller->openDocument(other, true, [&](std::shared_ptr<Document> d, bool wasOpen, std::optional<Error> e) {
    stopped = OpenOutcome{std::move(d), wasOpen, std::move(e)};
  });
  // Stopping reports to the waiting callback at once, as the assertion right after shows, with no
  // document and an error whose code is 3072.
  controller->stopOpenings();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->document);
  ASSERT_TRUE(stopped->error);
  EXPECT_EQ(stopped->error->code, 3072) << stopped->error->description();
  EXPECT_TRUE(controller->documents().empty());
  EXPECT_FALSE(controller->isOpening(other));
  // The closed document's reduced copies may still be written beside the main loop: what is
  // looked for is what the given-up read left, so the walk comes once they have ended.
  ASSERT_TRUE(waitFor([] { return KXDocumentContainer::reducedCopiesInProgress() == 0; }, 120));
  // The prefix of temporary names that carry this process's id, so the walk below only flags
  // leftovers of this test run and of the shared temporary naming.
  const std::string ours = ".korvel-" + std::to_string(::getpid()) + "-";
  std::error_code ec;
  // Walked with an error code so a missing draft folder or an unreadable entry ends the walk
  // instead of throwing; an empty walk passes.
  for (auto it = fsys::recursive_directory_iterator(Document::draftFolder(), ec); !ec && it != fsys::recursive_directory_iterator();
       it.increment(ec)) {
    auto name = it->path().filename().string();
    // No entry anywhere under the draft folder may carry either temporary naming once the read was
    // given up.
    EXPECT_TRUE(name.find(".korvel-tmp-") == std::string::npos && name.find(ours) == std::string::npos) << it->path();
  }
  // Opened afresh, it reads whole.
  auto again = open(other);
  ASSERT_TRUE(again);
  ASSERT_TRUE(waitForEditor(*again));
  EXPECT_EQ(firstPageName(pageState(*again)), "Given up");
  EXPECT_TRUE(fs::exists(again->container()->projectDirectory() / "design/images/399.png"));
}

// A save writes the file beside the main loop. Saves asked while one writes follow it in order;
// an edit made while it writes leaves the document edited until the next save writes it; a close
// while it writes waits for it, and the file holds the edit.
TEST_F(Documents, SavesWriteBesideTheMainLoopOneAfterAnother) {
  auto document = openZip("Home");
  ASSERT_TRUE(document);
  auto zip = *document->fileURL();
  std::vector<std::pair<int, std::optional<Error>>> ended;
  // Each save records its number when it ends, so the order in which queued saves finish can be
  // compared with the order they were asked in.
  auto saveNumbered = [&](int n) {
    document->save(zip, KXDocument::zipType, SaveOperation::save,
                   [&, n](std::optional<Error> e) { ended.emplace_back(n, std::move(e)); });
  };
  ASSERT_TRUE(editPage(*document, "First"));
  saveNumbered(1);
  // Right after the call no callback has run and the container reports work in the background: the
  // write is off the main loop.
  EXPECT_TRUE(ended.empty() && document->container()->isWorkingInBackground()) << "the file was written on the main loop";
  ASSERT_TRUE(editPage(*document, "Second"));
  // The page's word of the edit has come.
  ASSERT_TRUE(waitFor([&] { return document->container()->hasUnwrittenChanges(); }));
  // The first save succeeds, but the document stays edited because "Second" came after the design
  // was taken for the write.
  ASSERT_TRUE(waitFor([&] { return ended.size() == 1; }));
  EXPECT_FALSE(ended[0].second);
  EXPECT_TRUE(document->isDocumentEdited()) << "an edit made while the file was written is not in it";

  // Two saves asked back to back while nothing else runs; they must end in order, 2 then 3, both
  // without error, leaving the file holding "Second".
  saveNumbered(2);
  saveNumbered(3);
  ASSERT_TRUE(waitFor([&] { return ended.size() == 3; }));
  EXPECT_EQ(ended[1].first, 2);
  EXPECT_EQ(ended[2].first, 3);
  EXPECT_FALSE(ended[1].second || ended[2].second);
  EXPECT_FALSE(document->isDocumentEdited());
  EXPECT_EQ(firstPageName(documentInZip(zip)), "Second");

  ASSERT_TRUE(editPage(*document, "Third"));
  saveNumbered(4);
  // The close is asked while save 4 is still queued or writing; the fourth callback still arrives
  // without error and the zip holds "Third".
  document->close();
  ASSERT_TRUE(waitFor([&] { return ended.size() == 4; }));
  EXPECT_FALSE(ended[3].second) << ended[3].second->description();
  EXPECT_EQ(firstPageName(documentInZip(zip)), "Third");
  EXPECT_EQ(testenv::run("unzip -tq '" + zip.string() + "' >/dev/null 2>&1"), 0);
}

// A folder document is its own project directory, so a save writes the design straight into the
// folder the person opened.
TEST_F(Documents, AFolderIsEditedAndSavedInPlace) {
  auto folder = dir / "Folder Project";
  writeProject(folder, "Folder");
  auto document = open(folder);
  ASSERT_TRUE(document);
  ASSERT_TRUE(waitForEditor(*document));
  // True only for folder documents; zips get a working copy, as the zip tests check.
  EXPECT_TRUE(document->container()->projectDirectoryIsOrigin());
  EXPECT_EQ(document->fileType(), KXDocument::folderType);

  ASSERT_TRUE(editPage(*document, "Folder edited"));
  auto error = saveAndWait(*document, folder, KXDocument::folderType, save);
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(pageNameInFolder(folder), "Folder edited");
  EXPECT_FALSE(document->isDocumentEdited());
  // Files outside the design, such as the code folder, survive the save.
  EXPECT_TRUE(fsys::exists(folder / "code" / "App.tsx"));

  // Saved As itself: the folder holds what it held, and stays the document.
  ASSERT_TRUE(editPage(*document, "Saved as itself"));
  // Save As with the folder the document already lives in, which must not empty or move it.
  error = saveAndWait(*document, folder, KXDocument::folderType, saveAs);
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(pageNameInFolder(folder), "Saved as itself");
  EXPECT_EQ(document->fileURL(), folder);
  EXPECT_EQ(document->container()->projectDirectory(), folder);
  EXPECT_FALSE(document->isDocumentEdited());
  EXPECT_TRUE(fsys::exists(folder / "code" / "App.tsx"));
}

// Save As moves the document from a zip to a folder and from there to a new zip; after each step
// the document follows the new file and the old one stays as it was.
TEST_F(Documents, SaveAsFolderThenZipFollowsTheNewFileEachTime) {
  auto document = openZip("Start");
  ASSERT_TRUE(document);
  auto zip = *document->fileURL();
  // The zip's working copy, which must be gone once the document has moved into the folder.
  auto oldContainer = document->container()->uuidDirectory();
  ASSERT_TRUE(editPage(*document, "In folder"));

  auto folder = dir / "Saved As Folder";
  auto error = saveAndWait(*document, folder, KXDocument::folderType, saveAs);
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(document->fileURL(), folder);
  EXPECT_FALSE(document->isDocumentEdited());
  EXPECT_TRUE(document->container()->projectDirectoryIsOrigin());
  EXPECT_EQ(document->container()->projectDirectory(), folder);
  EXPECT_EQ(pageNameInFolder(folder), "In folder");
  EXPECT_FALSE(fsys::exists(oldContainer)) << "the zip's working copy goes once the folder is verified";
  EXPECT_EQ(firstPageName(documentInZip(zip)), "Start") << "the old file is left as it was";

  // The editor is waited for again after the Save As, before the next edit is made through it.
  ASSERT_TRUE(waitForEditor(*document));
  ASSERT_TRUE(editPage(*document, "In new zip"));
  auto newZip = dir / "Saved As.korvelx";
  error = saveAndWait(*document, newZip, KXDocument::zipType, saveAs);
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(document->fileURL(), newZip);
  EXPECT_FALSE(document->isDocumentEdited()) << "the working copy read from the new zip holds what the folder held";
  EXPECT_FALSE(document->container()->projectDirectoryIsOrigin()) << "a zip gets a working copy of its own";
  EXPECT_EQ(firstPageName(documentInZip(newZip)), "In new zip");
  EXPECT_EQ(testenv::run("unzip -tq '" + newZip.string() + "' >/dev/null 2>&1"), 0);

  ASSERT_TRUE(waitForEditor(*document));
  ASSERT_TRUE(editPage(*document, "Zip again"));
  error = saveAndWait(*document, newZip, KXDocument::zipType, save);
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(firstPageName(documentInZip(newZip)), "Zip again");
  // The last save went to the new zip only, so the folder still holds the design of the Save As
  // that made that zip.
  EXPECT_EQ(pageNameInFolder(folder), "In new zip") << "the folder is no longer the document";
}

// Save As onto an existing folder with a file in it asks first: Cancel leaves the folder and the
// document's file untouched, Replace clears the folder and writes the design there.
TEST_F(Documents, SaveAsIntoAFolderThatHoldsFilesNeedsTheReplaceAnswer) {
  auto document = openZip("Keep");
  ASSERT_TRUE(document);
  auto documents = dir / "Documents";
  fsys::create_directories(documents);
  { std::ofstream(documents / "letter.txt") << "mine"; }

  person().saveAnswers.push_back(SavePanelResult{documents, KXDocument::folderType});
  person().alertAnswers.push_back(Alert::firstButtonReturn);  // "Cancel"
  std::optional<Error> result;
  document->saveDocumentAs([&](std::optional<Error> e) { result = e; });
  // Set already: a cancelled replace answers the callback before saveDocumentAs returns.
  ASSERT_TRUE(result);
  EXPECT_TRUE(fsys::exists(documents / "letter.txt"));
  EXPECT_EQ(person().alertsShown.back().messageText, "“Documents” already exists. Do you want to replace it?");
  EXPECT_EQ(document->fileURL(), dir / "Project.korvelx");

  person().saveAnswers.push_back(SavePanelResult{documents, KXDocument::folderType});
  person().alertAnswers.push_back(Alert::secondButtonReturn);  // "Replace"
  bool finished = false;
  document->saveDocumentAs([&](std::optional<Error> e) {
    EXPECT_FALSE(e);
    finished = true;
  });
  ASSERT_TRUE(waitFor([&] { return finished; }));
  // Replacing removes what the folder held before; only the design written by the save is there
  // afterwards.
  EXPECT_FALSE(fsys::exists(documents / "letter.txt"));
  EXPECT_EQ(pageNameInFolder(documents), "Keep");
}

// Revert reads the zip again into the working copy, and an edit reported just after it must not
// write the reverted-away design back.
TEST_F(Documents, RevertReadsTheFileAgain) {
  auto document = openZip("Saved");
  ASSERT_TRUE(document);
  ASSERT_TRUE(editPage(*document, "Unsaved"));
  // The edit reaches the working copy, as the minute's backup pass does.
  ASSERT_TRUE(writeChangesAndWait(*document));
  EXPECT_EQ(pageNameInFolder(document->container()->projectDirectory()), "Unsaved");

  // Reverts to the same file and type the document has, rereading from the zip.
  auto reverted = document->revert(*document->fileURL(), document->fileType());
  ASSERT_TRUE(reverted) << reverted.error().description();
  EXPECT_EQ(pageNameInFolder(document->container()->projectDirectory()), "Saved");
  EXPECT_FALSE(document->isDocumentEdited());
  // An edit reported the moment after, before the editor shows the saved document again, never
  // writes the design from before the revert back into the working copy.
  document->ostrelViewController().ostrelDocumentDidBecomeDirty();
  ASSERT_TRUE(writeChangesAndWait(*document));
  EXPECT_EQ(pageNameInFolder(document->container()->projectDirectory()), "Saved");
  // The editor shows the reverted document, not the edit it had.
  EXPECT_TRUE(waitFor([&] { return firstPageName(pageState(*document)) == "Saved"; }));
}

// A folder is its own working copy, so there is no separate file to revert from; revert fails with
// archiveIsContainer.
TEST_F(Documents, RevertingAFolderDocumentIsRefused) {
  auto folder = dir / "Folder";
  writeProject(folder, "Folder");
  auto document = open(folder);
  ASSERT_TRUE(document);
  auto reverted = document->revert(folder, KXDocument::folderType);
  ASSERT_FALSE(reverted);
  EXPECT_TRUE(isDocumentError(reverted.error(), KXDocumentError::archiveIsContainer));
}

// Duplicate makes an untitled, edited document with a new uuid whose working copy holds the edit
// not yet saved, while the original's file stays as it was.
TEST_F(Documents, DuplicateMakesAnEditedUntitledCopyWithTheLatestEdit) {
  auto document = openZip("Original");
  ASSERT_TRUE(document);
  ASSERT_TRUE(editPage(*document, "Copied edit"));
  auto copy = duplicateAndWait(*document);
  ASSERT_TRUE(copy) << copy.error().description();
  auto duplicate = std::dynamic_pointer_cast<KXDocument>(*copy);
  ASSERT_TRUE(duplicate);
  EXPECT_FALSE(duplicate->fileURL());
  EXPECT_TRUE(duplicate->isDocumentEdited());
  EXPECT_NE(duplicate->container()->uuid(), document->container()->uuid());
  EXPECT_EQ(pageNameInFolder(duplicate->container()->projectDirectory()), "Copied edit");
  EXPECT_EQ(controller->documents().size(), 2u);
  EXPECT_EQ(firstPageName(documentInZip(*document->fileURL())), "Original") << "duplicating saves nothing";
}

// Closing an edited document that has a file saves it in place without a question; the working
// copy stays and the next open of the zip uses it and shows nothing edited.
TEST_F(Documents, ClosingAnEditedDocumentWithAFileSavesIt) {
  auto document = openZip("Before close");
  ASSERT_TRUE(document);
  ASSERT_TRUE(editPage(*document, "Saved on close"));
  auto zip = *document->fileURL();
  auto workingCopy = document->container()->uuidDirectory();
  // Asked as if the window's close button were pressed; the close itself ends on a later turn of
  // the loop.
  document->windowShouldClose();
  ASSERT_TRUE(waitFor([&] { return document->isClosed(); }));
  EXPECT_TRUE(person().alertsShown.empty()) << "autosaving in place never asks";
  EXPECT_EQ(firstPageName(documentInZip(zip)), "Saved on close");
  EXPECT_TRUE(fsys::exists(workingCopy)) << "a saved document's working copy stays for the next open";
  EXPECT_TRUE(controller->documents().empty());

  document.reset();
  auto reopened = open(zip);
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(waitForEditor(*reopened));
  EXPECT_FALSE(reopened->isDocumentEdited());
  // The same uuid directory as before the close: a reopen of the same zip finds its working copy
  // again.
  EXPECT_EQ(reopened->container()->uuidDirectory(), workingCopy);
  EXPECT_EQ(firstPageName(pageState(*reopened)), "Saved on close");
}

// Closing an edited untitled document asks Save…, Delete or Cancel: Cancel keeps it open, Save…
// writes the chosen zip under the working copy's identity, Delete removes the working copy.
TEST_F(Documents, ClosingAnEditedUntitledDocumentAsksToSaveOrDelete) {
  auto made = controller->openUntitledDocumentAndDisplay(true);
  ASSERT_TRUE(made) << made.error().description();
  auto untitled = std::dynamic_pointer_cast<KXDocument>(*made);
  ASSERT_TRUE(waitForEditor(*untitled));
  EXPECT_FALSE(untitled->fileURL());
  EXPECT_FALSE(untitled->isDocumentEdited());
  ASSERT_TRUE(editPage(*untitled, "Draft"));
  auto workingCopy = untitled->container()->uuidDirectory();

  // Buttons are counted from the left: the third of "Save…", "Delete", "Cancel" is Cancel.
  person().alertAnswers.push_back(Alert::thirdButtonReturn);  // "Cancel"
  untitled->windowShouldClose();
  // The question may come after the editor has handed over its document.
  ASSERT_TRUE(waitFor([] { return person().alertAnswers.empty(); }));
  EXPECT_FALSE(untitled->isClosed());
  EXPECT_EQ(person().alertsShown.back().buttons, (std::vector<std::string>{"Save…", "Delete", "Cancel"}));

  auto target = dir / "Kept Draft.korvelx";
  person().alertAnswers.push_back(Alert::firstButtonReturn);  // "Save…"
  person().saveAnswers.push_back(SavePanelResult{target, KXDocument::zipType});
  std::vector<std::string> tracked;
  // Records each tracked event name during the save, to check the save is reported once as
  // "app_save_project".
  DocumentHooks::track = [&](const std::string& event, auto&) { tracked.push_back(event); };
  untitled->windowShouldClose();
  ASSERT_TRUE(waitFor([&] { return untitled->isClosed(); }));
  // Reset before the vector it captures by reference goes out of scope, so a later event cannot
  // write into a destroyed local.
  DocumentHooks::track = [](auto&, auto&) {};
  EXPECT_EQ(firstPageName(documentInZip(target)), "Draft");
  EXPECT_EQ(tracked, std::vector<std::string>{"app_save_project"});
  auto archive = KXDocumentArchive::open(target, KXDocument::zipType, false, std::nullopt, true);
  ASSERT_TRUE(archive);
  // The working copy directory is named "Korvel-" followed by the uuid, and the zip's uuid matches
  // it: the first save does not give the document a new identity.
  EXPECT_EQ(workingCopy.filename().string(), "Korvel-" + (*archive)->uuid().string())
      << "the first save keeps the document's identity";

  auto second = std::dynamic_pointer_cast<KXDocument>(*controller->openUntitledDocumentAndDisplay(true));
  ASSERT_TRUE(waitForEditor(*second));
  ASSERT_TRUE(editPage(*second, "Thrown away"));
  auto secondCopy = second->container()->uuidDirectory();
  person().alertAnswers.push_back(Alert::secondButtonReturn);  // "Delete"
  second->windowShouldClose();
  ASSERT_TRUE(waitFor([&] { return second->isClosed(); }));
  EXPECT_FALSE(fsys::exists(secondCopy));
}

// Each untitled document, and each untitled document made from the same example file, gets a uuid
// of its own, so none share a working copy.
TEST_F(Documents, EveryNewDocumentAndExampleGetsItsOwnWorkingCopy) {
  auto first = controller->openUntitledDocumentAndDisplay(false);
  auto second = controller->openUntitledDocumentAndDisplay(false);
  ASSERT_TRUE(first) << first.error().description();
  ASSERT_TRUE(second) << second.error().description();
  auto a = std::dynamic_pointer_cast<KXDocument>(*first), b = std::dynamic_pointer_cast<KXDocument>(*second);
  EXPECT_NE(a->container()->uuid(), b->container()->uuid());
  EXPECT_FALSE(a->isDocumentEdited());

  auto example = fsys::path(KORVEL_SOURCE_DIR) / "resources" / "WelcomeWindow" / "examples" / "example-welcome.korvelx";
  // The same example archive is opened twice, one archive object for each untitled document made
  // from it.
  auto open1 = KXDocumentArchive::open(example, KXDocument::zipType, false, std::nullopt, false);
  auto open2 = KXDocumentArchive::open(example, KXDocument::zipType, false, std::nullopt, false);
  ASSERT_TRUE(open1 && open2);
  auto e1 = KXDocument::makeUntitled(KXDocument::zipType, *open1);
  auto e2 = KXDocument::makeUntitled(KXDocument::zipType, *open2);
  ASSERT_TRUE(e1) << e1.error().description();
  ASSERT_TRUE(e2) << e2.error().description();
  EXPECT_NE((*e1)->container()->uuid(), (*e2)->container()->uuid());
  EXPECT_FALSE((*e1)->fileURL());
  (*e1)->close();
  (*e2)->close();
}

// An editor that never answers the save's request for its design makes the save fail with
// editorDidNotAnswer after the flush timeout, leaving the file unchanged and the document edited.
TEST_F(Documents, ASaveWhoseEditorNeverAnswersFailsAndKeepsTheEdit) {
  auto document = openZip("Stale");
  ASSERT_TRUE(document);
  ASSERT_TRUE(editPage(*document, "Never answered"));
  // Replacing the page's emit with a function that does nothing means the editor never answers
  // what the app sends it.
  ASSERT_TRUE(evaluate(*document, "window._ipc.emit = function(){ return true; }; true"));
  auto zip = *document->fileURL();
  auto before = readFile(zip);
  auto timeout = KXDocument::flushTimeout;
  // One second instead of the usual wait, so the failure comes quickly.
  KXDocument::flushTimeout = 1.0;
  auto error = saveAndWait(*document, zip, KXDocument::zipType, save);
  // Restored before any fatal assertion, so a failure here cannot leave the short timeout in place
  // for later tests.
  KXDocument::flushTimeout = timeout;
  ASSERT_TRUE(error);
  // Nothing more was changed meanwhile: the editor is what did not answer.
  EXPECT_TRUE(isDocumentError(*error, KXDocumentError::editorDidNotAnswer)) << error->description();
  EXPECT_TRUE(document->isDocumentEdited());
  EXPECT_EQ(readFile(zip), before);
}

// A save whose editor page has just ended, and one and a Duplicate whose editor keeps silent past
// the working copy's own wait for it: each failure names the editor, never the disk or more
// changes, and nothing is written.
TEST_F(Documents, FailuresOfTheEditorNameTheEditor) {
  // The three ways the editor can fail a step, run in turn in one test with a trace naming each.
  enum class Step { saveAfterTheEnd, saveUnanswered, duplicateUnanswered };
  struct Case {
    const char* what;
    Step step;
  } cases[] = {
      {"Ctrl+S just after the editor's process ended", Step::saveAfterTheEnd},
      {"Ctrl+S with the editor silent", Step::saveUnanswered},
      {"Duplicate with the editor silent", Step::duplicateUnanswered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // int(c.step) is 0, 1 or 2, giving each case its own zip and source folder, e.g. "Editor
    // 1.korvelx".
    auto document = openZip("Home", "Editor " + std::to_string(int(c.step)) + ".korvelx");
    ASSERT_TRUE(document);
    ASSERT_TRUE(editPage(*document, "Edited"));
    auto zip = *document->fileURL();
    auto before = readFile(zip);
    auto providerTimeout = KXDocumentContainer::providerTimeout;
    auto flushTimeout = KXDocument::flushTimeout;
    // The working copy's wait ends before the step's own.
    KXDocumentContainer::providerTimeout = 1.0;
    // Three seconds for the step, against one for the working copy's wait, as the comment above
    // needs.
    KXDocument::flushTimeout = 3.0;
    std::optional<Error> error;
    if (c.step == Step::saveAfterTheEnd) {
      // Ends the editor's web process before asking the save, so the save finds no page to answer.
      document->ostrelViewController().webViewController().webView().terminateWebProcess();
      error = saveAndWait(*document, zip, KXDocument::zipType, save);
    } else {
      ASSERT_TRUE(evaluate(*document, "window._ipc.emit = function(){ return true; }; true"));
      if (c.step == Step::saveUnanswered) {
        error = saveAndWait(*document, zip, KXDocument::zipType, save);
      } else {
        auto copy = duplicateAndWait(*document);
        if (!copy) error = copy.error();
      }
    }
    // Both timeouts are put back before the fatal assertion below can leave the loop early.
    KXDocumentContainer::providerTimeout = providerTimeout;
    KXDocument::flushTimeout = flushTimeout;
    ASSERT_TRUE(error) << "the step went through";
    // The wording a person would see: the reason and suggestion are joined, then checked to name
    // the editor and never a disk failure or further changes.
    auto words = ErrorWording::presentable(*error, "The document could not be saved.",
                                           ErrorWording::whyWritingFailed(*error, zip));
    const std::string told = words.info(ErrorWording::failureReasonKey).value_or("") + " " +
                             words.info(ErrorWording::recoverySuggestionKey).value_or("");
    EXPECT_NE(told.find("editor"), std::string::npos) << told;
    EXPECT_EQ(told.find("Something went wrong while writing"), std::string::npos) << told;
    EXPECT_EQ(told.find("More changes"), std::string::npos) << told;
    EXPECT_EQ(readFile(zip), before);
    // No draft copy was left behind by the failed step.
    EXPECT_TRUE(copyDrafts().empty());
    document->close();
  }
}

// Edits written into the working copy between sessions make the next open of the zip show the
// document as edited.
TEST_F(Documents, AWorkingCopyWithEditsOfAnEarlierSessionOpensEdited) {
  auto document = openZip("Recorded");
  ASSERT_TRUE(document);
  auto zip = *document->fileURL();
  auto project = document->container()->projectDirectory();
  document->close();
  document.reset();
  // The predicate never holds, so the loop simply turns for 0.1 seconds and lets work queued by
  // the close end.
  RunLoop::runUntil([] { return false; }, 0.1);
  // Writes a different design straight into the closed document's working copy, as edits left from
  // an earlier session.
  writeProject(project, "Left from last time");

  auto reopened = open(zip);
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->isDocumentEdited());
}

// With the open hook answering false, new and open both fail with notLoggedIn and their menu items
// are disabled, while Save stays enabled.
TEST_F(Documents, NothingOpensWhileSignedOut) {
  DocumentHooks::shouldOpenDocuments = [] { return false; };
  auto made = controller->openUntitledDocumentAndDisplay(false);
  ASSERT_FALSE(made);
  EXPECT_TRUE(isDocumentError(made.error(), KXDocumentError::notLoggedIn));
  EXPECT_FALSE(controller->validateUserInterfaceItem("newDocument:"));
  EXPECT_FALSE(controller->validateUserInterfaceItem("openDocument:"));
  EXPECT_TRUE(controller->validateUserInterfaceItem("saveDocument:"));
  auto folder = dir / "Gated";
  writeProject(folder, "Gated");
  auto failure = openAndWait(*controller, folder).error;
  ASSERT_TRUE(failure);
  EXPECT_TRUE(isDocumentError(*failure, KXDocumentError::notLoggedIn));
  EXPECT_TRUE(controller->documents().empty());
}

// A tutorial opens untitled under its own name; changes reach its container but it never shows
// edited, and an autosave writes no draft.
TEST_F(Documents, ATutorialOpensAsAnUntitledDocumentThatNeverShowsEdited) {
  auto tutorial = fsys::path(KORVEL_SOURCE_DIR) / "resources" / "WelcomeWindow" / "tutorials" / "Getting Started.korveltutorial";
  auto outcome = openAndWait(*controller, tutorial);
  EXPECT_FALSE(outcome.error) << outcome.error->description();
  auto document = std::dynamic_pointer_cast<KXDocument>(outcome.document);
  ASSERT_TRUE(document);
  // The tutorial is not what the next new document is made from.
  auto untitled = controller->openUntitledDocumentAndDisplay(false);
  ASSERT_TRUE(untitled);
  // The tutorial must not become the template for the next untitled document, in mode or in name.
  EXPECT_FALSE(std::dynamic_pointer_cast<KXDocument>(*untitled)->isInTutorialMode());
  EXPECT_NE((*untitled)->displayName(), "Getting Started");
  (*untitled)->close();
  EXPECT_TRUE(document->isInTutorialMode());
  EXPECT_TRUE(document->ostrelViewController().isInTutorialMode());
  EXPECT_FALSE(document->fileURL());
  EXPECT_EQ(document->displayName(), "Getting Started");
  ASSERT_TRUE(waitForEditor(*document));
  ASSERT_TRUE(evaluate(*document, "window._ipc.send('DocumentDirty'); true"));
  EXPECT_TRUE(waitFor([&] { return document->containerHasChanges(); }));
  EXPECT_FALSE(document->isDocumentEdited());

  // Only looked at: an autosave writes no draft.
  EXPECT_TRUE(document->isInViewingMode());
  // The outer optional tells whether the callback ran, the inner one holds its error; here the
  // callback runs before autosave returns.
  std::optional<std::optional<Error>> autosaved;
  document->autosave(false, [&](std::optional<Error> e) { autosaved = e; });
  ASSERT_TRUE(autosaved);
  EXPECT_FALSE(*autosaved);
  EXPECT_FALSE(document->autosavedContentsFileURL());
  EXPECT_FALSE(document->fileURL());
}

// Image data and named assets go into the design folders under names the document checks; names
// that would climb out, start at the root, hold empty or "." parts, or end in a slash are refused.
TEST_F(Documents, ImagesAndAssetsGoIntoTheProjectUnderPlainNamesOnly) {
  auto document = openZip("Images");
  ASSERT_TRUE(document);
  auto project = document->container()->projectDirectory();
  EXPECT_FALSE(document->isInViewingMode());
  // A one-pixel PNG.
  const Data png{137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 31, 21, 196, 137, 0, 0, 0, 13, 73, 68, 65, 84, 120, 156, 99, 248, 207, 192, 240, 31, 0, 5, 0, 1, 255, 137, 153, 61, 29, 0, 0, 0, 0, 73, 69, 78, 68, 174, 66, 96, 130};
  // The name it returns is where the image was written, under design/images.
  auto image = document->ostrelDocumentDidReceiveImageData(png);
  ASSERT_TRUE(image);
  EXPECT_TRUE(fsys::exists(project / "design" / "images" / *image));

  Data bytes{'a', 'b'};
  auto asset = document->ostrelDocumentDidReceiveAssetData(bytes, "notes.txt");
  ASSERT_TRUE(asset);
  EXPECT_EQ(*asset, "design/assets/notes.txt");
  // Handing the same name and bytes again returns the same path.
  EXPECT_EQ(document->ostrelDocumentDidReceiveAssetData(bytes, "notes.txt"), asset);
  // Each name here must be refused: parent parts, an absolute path, doubled or dotted separators,
  // a bare "..", an empty name and a name ending in a slash.
  for (std::string bad : {"../escape.txt", "a/../../escape.txt", "/tmp/escape.txt", "a//b.txt", "a/./b.txt", "..", "",
                          "icons/"})
    EXPECT_FALSE(document->ostrelDocumentDidReceiveAssetData(bytes, bad)) << bad;
  EXPECT_FALSE(fsys::exists(project / "design" / "escape.txt"));
  // Sub-folders of the proposed name become folders of the assets folder.
  EXPECT_EQ(document->ostrelDocumentDidReceiveAssetData(bytes, "icons/a.svg"), "design/assets/icons/a.svg");
  EXPECT_EQ(document->ostrelDocumentDidReceiveAssetData(bytes, "a/b/c.txt"), "design/assets/a/b/c.txt");
  EXPECT_TRUE(fsys::is_regular_file(project / "design" / "assets" / "icons" / "a.svg"));

  // Copy in this document, paste into another.
  document->ostrelDocumentDidRequestCopyImagesToPasteboard({*image});
  auto other = openZip("Other", "Other.korvelx");
  ASSERT_TRUE(other);
  other->ostrelDocumentDidRequestCopyImagesFromPasteboard();
  EXPECT_TRUE(fsys::exists(other->container()->projectDirectory() / "design" / "images" / *image));
  // A second paste of an image the project already holds must not fail.
  other->ostrelDocumentDidRequestCopyImagesFromPasteboard();  // already there: still fine

  // A paste that arrives after the document closed is dropped.
  other->close();
  // After close, pasting does nothing and new image data is refused.
  other->ostrelDocumentDidRequestCopyImagesFromPasteboard();
  EXPECT_FALSE(other->ostrelDocumentDidReceiveImageData(png));
}

// A paste whose pasteboard holds the sketch type is reported as "paste_from_sketch", once.
TEST_F(Documents, APasteOfTheOtherToolsLayersIsTracked) {
  auto document = openZip("Paste");
  ASSERT_TRUE(document);
  auto& pasteboard = Pasteboard::general();
  pasteboard.declareTypes({PasteboardType::sketchPasteboard});
  pasteboard.setData(dataFromString(R"({"layers": []})"), PasteboardType::sketchPasteboard);
  std::vector<std::string> tracked;
  DocumentHooks::track = [&](const std::string& event, auto&) { tracked.push_back(event); };
  // Sent the way the editor sends a paste, with a point argument of 0.
  document->ostrelViewController().ipcProcessor()->handle("DocumentPaste", nlohmann::json{{"point", 0}});
  // The answer, and the event after it, wait for the paste's pictures to be decoded.
  RunLoop::runUntil([&] { return !tracked.empty(); }, 30);
  DocumentHooks::track = [](auto&, auto&) {};
  EXPECT_EQ(tracked, std::vector<std::string>{"paste_from_sketch"});
}

// Reveal shows the project's README.md when it exists and the project folder itself once it is
// gone.
TEST_F(Documents, RevealShowsTheReadmeOrTheProjectFolder) {
  std::vector<fsys::path> shown;
  // Records revealed paths instead of opening a file manager; reset to null at the end.
  Workspace::setShared(std::make_unique<ShownWorkspace>(&shown));
  auto document = openZip("Reveal");
  ASSERT_TRUE(document);
  auto project = document->container()->projectDirectory();
  document->showContainerInFinder();
  fsys::remove(project / "README.md");
  document->showContainerInFinder();
  EXPECT_EQ(shown, (std::vector<fsys::path>{project / "README.md", project}));
  Workspace::setShared(nullptr);
}

// The project's .npmrc holds the signed-in token and can be read and written by its owner only.
TEST_F(Documents, EveryProjectNamesTheRegistryAndTheSignedInToken) {
  LoginController::shared().setToken(std::string("tok-docs-31"));
  auto document = openZip("Npmrc");
  ASSERT_TRUE(document);
  auto npmrc = document->container()->projectDirectory() / ".npmrc";
  auto text = readFile(npmrc);
  EXPECT_NE(text.find("tok-docs-31"), std::string::npos) << text;
  // Masked with perms::all so only the nine permission bits are compared: exactly owner read and
  // write, 0600.
  EXPECT_EQ(fsys::status(npmrc).permissions() & fsys::perms::all, fsys::perms::owner_read | fsys::perms::owner_write);
  LoginController::shared().setToken(std::nullopt);
}

// A folder document outside any repository is told so once per open; after the notice
// wantsVersioningCheck is false and a second call shows nothing.
TEST_F(Documents, AFolderOutsideVersionControlShowsTheNoticeOnceItsWindowIsActive) {
  auto outside = testenv::freshFolder("outside");
  auto folder = outside / "Loose";
  writeProject(folder, "Loose");
  person().alertAnswers.push_back(Alert::firstButtonReturn);
  auto document = open(folder);
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->wantsVersioningCheck());
  document->presentVersioningMessageIfNeeded();
  ASSERT_EQ(person().alertsShown.size(), 1u);
  EXPECT_EQ(person().alertsShown[0].messageText,
            "The document “Loose” uses the Korvel Project Folder format, but doesn’t appear to be under version control.");
  EXPECT_FALSE(document->wantsVersioningCheck());
  document->presentVersioningMessageIfNeeded();
  EXPECT_EQ(person().alertsShown.size(), 1u) << "once per open";
}

// In a repository, "Add Settings" appends a "# Korvel" block to the root .gitignore naming the
// project's generated paths relative to the repository root.
TEST_F(Documents, AddSettingsAppendsTheIgnoreEntriesForTheProjectFolder) {
  auto repo = testenv::freshFolder("repo");
  fsys::create_directories(repo / ".git");
  std::ofstream(repo / ".gitignore") << "build/\n";
  auto folder = repo / "designs" / "App";
  writeProject(folder, "App");
  person().alertAnswers.push_back(Alert::firstButtonReturn);  // "Add Settings"
  auto document = open(folder);
  ASSERT_TRUE(document);
  document->presentVersioningMessageIfNeeded();
  // The ignore file is written on a later turn, so the test waits for the block to appear.
  ASSERT_TRUE(waitFor([&] { return readFile(repo / ".gitignore").find("# Korvel") != std::string::npos; }));
  // The existing "build/" line is kept, a blank line separates it from the block, and each path
  // starts with designs/App, the folder's place in the repository.
  EXPECT_EQ(readFile(repo / ".gitignore"),
            "build/\n\n# Korvel\ndesigns/App/.cache\ndesigns/App/.backups\ndesigns/App/.npmrc\n"
            "designs/App/node_modules\ndesigns/App/*.korvelxproj\n");
}

// The editor's globals are read once per process: a fresh one answers.
TEST_F(Documents, AMissingEditorIsReportedAsMissingNotAsANewerDocument) {
  // The threadsafe style runs the death test in a fresh run of the test binary, so the child's
  // changed app info and editor globals cannot touch this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto folder = dir / "Needs editor";
  // Version 1 here, against 99 in the next test, so a refusal can only come from the missing
  // editor.
  writeProject(folder, "Needs editor", 1);
  // The child exits with 0 only if the open failed with ostrelNotFoundCode in the editor error
  // domain; _Exit skips destructors and exit handlers, and the empty pattern accepts any stderr.
  EXPECT_EXIT(
      {
        AppInfo::setCurrent(std::make_shared<AppInfo>("Korvel", "Korvel", dir / "no-editor-here"));
        auto failure = openAndWait(*controller, folder, false).error;
        bool missing = failure && failure->domain == OstrelError::domain && failure->code == OstrelError::ostrelNotFoundCode;
        std::fprintf(stderr, "%s\n", failure ? failure->description().c_str() : "opened");
        std::_Exit(missing ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A design of version 99 is refused as too new; both recovery options report handled, but only one
// of them asks for an update check.
TEST_F(Documents, ANewerDocumentIsRefusedAndItsErrorOffersTheUpdateCheck) {
  auto folder = dir / "From the future";
  writeProject(folder, "Future", 99);
  auto failure = openAndWait(*controller, folder, false).error;
  ASSERT_TRUE(failure);
  EXPECT_TRUE(isDocumentError(*failure, KXDocumentError::documentVersionTooNew)) << failure->description();
  int checks = 0;
  DocumentHooks::checkForUpdates = [&] { ++checks; };
  EXPECT_TRUE(controller->attemptRecovery(*failure, 0));
  EXPECT_TRUE(controller->attemptRecovery(*failure, 1));
  DocumentHooks::checkForUpdates = [] {};
  EXPECT_EQ(checks, 1) << "only \"Check for Updates\" checks";
  EXPECT_TRUE(controller->documents().empty());
}

}  // namespace

// Saving a folder document keeps files in the design folders that its design does not name.
TEST_F(Documents, AFolderDocumentKeepsFilesItsDesignDoesNotName) {
  auto folder = dir / "Hand Made";
  writeProject(folder, "Hand");
  const std::vector<std::string> mine = {"design/images/logo.png", "design/assets/data.csv", "design/assets/notes.txt"};
  for (const auto& path : mine) {
    fsys::create_directories((folder / path).parent_path());
    std::ofstream(folder / path) << "put here by hand";
  }
  auto document = open(folder);
  ASSERT_TRUE(document);
  ASSERT_TRUE(waitForEditor(*document));
  ASSERT_TRUE(editPage(*document, "Hand edited"));
  auto error = saveAndWait(*document, folder, KXDocument::folderType, save);
  ASSERT_FALSE(error) << error->description();
  document->close();
  document.reset();
  // The close and reset let the document's queued work end before the folder is read.
  RunLoop::runUntil([] { return false; }, 0.1);
  EXPECT_EQ(pageNameInFolder(folder), "Hand edited");
  for (const auto& path : mine) EXPECT_EQ(readFile(folder / path), "put here by hand") << path;
}

// When the zip changed elsewhere while its working copy held unsaved edits, the reopen announces
// it, and "Show Copy" reveals the set-aside folder with those edits while the editor shows the
// file's design.
TEST_F(Documents, EditsSetAsideForAChangedFileAreAnnouncedAndCanBeShown) {
  std::vector<fsys::path> shown;
  Workspace::setShared(std::make_unique<ShownWorkspace>(&shown));
  auto document = openZip("Recorded");
  ASSERT_TRUE(document);
  auto zip = *document->fileURL();
  auto project = document->container()->projectDirectory();
  document->close();
  document.reset();
  RunLoop::runUntil([] { return false; }, 0.1);
  // The working copy gets edits that were never saved, after the document closed.
  writeProject(project, "Unsaved here");
  // Another program writes the file meanwhile.
  auto elsewhere = dir / "elsewhere";
  writeProject(elsewhere, "Changed elsewhere");
  auto archive = KXDocumentArchive::open(zip, KXDocument::zipType, false, std::nullopt, true);
  auto source = KXDocumentArchive::open(elsewhere, KXDocument::folderType, false, std::nullopt, false);
  // reflect writes the other folder's contents into the zip.
  ASSERT_TRUE(archive && source && (*archive)->reflect(**source));
  // The file's date is also moved five seconds later than it was.
  fsys::last_write_time(zip, fsys::last_write_time(zip) + std::chrono::seconds(5));

  person().alertAnswers.push_back(Alert::secondButtonReturn);  // "Show Copy"
  auto reopened = open(zip);
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(waitForEditor(*reopened));
  reopened->presentSetAsideMessageIfNeeded();
  ASSERT_TRUE(waitFor([] { return person().alertAnswers.empty(); }));
  ASSERT_EQ(person().alertsShown.size(), 1u);
  EXPECT_EQ(person().alertsShown[0].messageText, "The document “Project” was changed by another application.");
  // The sheet's answer arrives on a later turn than the question.
  ASSERT_TRUE(waitFor([&] { return shown.size() == 1u; })) << shown.size();
  // The revealed copy holds the edits from the working copy, not the file's design.
  EXPECT_EQ(pageNameInFolder(shown[0]), "Unsaved here");
  EXPECT_EQ(firstPageName(pageState(*reopened)), "Changed elsewhere");
  Workspace::setShared(nullptr);
}

// Saving an autosaved untitled document under a name removes its draft, so nothing is reopened
// from drafts and only the saved document is open.
TEST_F(Documents, AnAutosavedUntitledDocumentSavedUnderANameLeavesNoDraftToReopen) {
  // Saved as a zip, or as a folder (Alt held at the save).
  for (const char* type : {KXDocument::zipType, KXDocument::folderType}) {
    SCOPED_TRACE(type);
    auto made = controller->openUntitledDocumentAndDisplay(true);
    ASSERT_TRUE(made) << made.error().description();
    auto untitled = std::dynamic_pointer_cast<KXDocument>(*made);
    ASSERT_TRUE(waitForEditor(*untitled));
    ASSERT_TRUE(editPage(*untitled, "Autosaved"));
    std::optional<std::optional<Error>> autosaved;
    untitled->autosave(false, [&](std::optional<Error> e) { autosaved = e; });
    ASSERT_TRUE(waitFor([&] { return autosaved.has_value(); }));
    ASSERT_FALSE(*autosaved) << (*autosaved)->description();
    auto draft = untitled->autosavedContentsFileURL();
    ASSERT_TRUE(draft);
    ASSERT_TRUE(fsys::exists(*draft));

    bool zip = std::string(type) == KXDocument::zipType;
    auto target = dir / (zip ? "Named.korvelx" : "Named Folder");
    person().saveAnswers.push_back(SavePanelResult{target, type});
    std::optional<std::optional<Error>> saved;
    untitled->saveDocument([&](std::optional<Error> e) { saved = e; });
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
    ASSERT_FALSE(*saved) << (*saved)->description();
    EXPECT_EQ(untitled->fileURL(), target);
    EXPECT_EQ(zip ? firstPageName(documentInZip(target)) : pageNameInFolder(target), "Autosaved");
    EXPECT_FALSE(fsys::exists(*draft)) << "the draft outlived the save";
    EXPECT_EQ(reopenDraftsAndWait(*controller), 0u);
    EXPECT_EQ(controller->documents().size(), 1u);
    untitled->close();
  }
}

// An untitled document deleted while its draft is written beside the main loop (its first draft,
// which nothing names yet, and a later one): the close waits for the write, and no draft is left
// to come back at the next start.
TEST_F(Documents, AnUntitledDocumentClosedWhileItsDraftIsWrittenLeavesNoDraft) {
  // Lists the draft folder's .korvelx entries, without descending; a missing folder gives an empty
  // list.
  auto drafts = [] {
    std::vector<fsys::path> found;
    std::error_code ec;
    for (auto it = fsys::directory_iterator(Document::draftFolder(), ec); !ec && it != fsys::directory_iterator();
         it.increment(ec))
      if (it->path().extension() == ".korvelx") found.push_back(it->path());
    return found;
  };
  // The first pass closes during its very first draft; the second makes one draft, edits again,
  // and closes during the next.
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "its first draft" : "a later draft");
    auto made = controller->openUntitledDocumentAndDisplay(true);
    ASSERT_TRUE(made) << made.error().description();
    auto untitled = std::dynamic_pointer_cast<KXDocument>(*made);
    ASSERT_TRUE(waitForEditor(*untitled));
    ASSERT_TRUE(editPage(*untitled, "Draft"));
    std::optional<std::optional<Error>> autosaved;
    if (!first) {
      untitled->autosave(false, [&](std::optional<Error> e) { autosaved = e; });
      ASSERT_TRUE(waitFor([&] { return autosaved.has_value(); }));
      ASSERT_FALSE(*autosaved) << (*autosaved)->description();
      ASSERT_EQ(drafts().size(), 1u);
      ASSERT_TRUE(editPage(*untitled, "Later"));
      autosaved.reset();
    }
    untitled->autosave(false, [&](std::optional<Error> e) { autosaved = e; });
    // Not yet answered and working in the background: the draft write is off the main loop when
    // the close comes.
    EXPECT_TRUE(!autosaved && untitled->container()->isWorkingInBackground()) << "the draft was written on the main loop";
    untitled->close();
    ASSERT_TRUE(waitFor([&] { return autosaved.has_value(); }));
    EXPECT_TRUE(drafts().empty()) << drafts().front();
    // Asked directly: no draft is left for the next start to reopen.
    EXPECT_EQ(controller->reopenAutosavedDrafts(), 0u);
    EXPECT_TRUE(controller->documents().empty());
  }
}

// A document closed while its Save As writes: the close waits for the write, the new file or
// folder holds the document whole, and nothing is left to take the save up.
TEST_F(Documents, ADocumentClosedWhileItsSaveAsWritesLeavesTheNewFileWhole) {
  // A close during a Save As waits for the write: the callback ends with code 3072, yet the target
  // holds the edit whole, no alert is shown and no document is left.
  for (const char* type : {KXDocument::zipType, KXDocument::folderType}) {
    SCOPED_TRACE(type);
    bool zip = std::string(type) == KXDocument::zipType;
    auto document = openZip("Closing", zip ? "Closing.korvelx" : "Closing folder.korvelx");
    ASSERT_TRUE(document);
    ASSERT_TRUE(editPage(*document, "Saved while closing"));
    auto target = dir / (zip ? "Closed As.korvelx" : "Closed As Folder");
    std::optional<std::optional<Error>> saved;
    // The save's callback is kept to check the write ended after the close, not before.
    document->save(target, type, SaveOperation::saveAs, [&](std::optional<Error> e) { saved = e; });
    EXPECT_TRUE(!saved && document->container()->isWorkingInBackground()) << "the file was written on the main loop";
    document->close();
    ASSERT_TRUE(waitFor([&] { return saved.has_value(); }));
    ASSERT_TRUE(*saved);
    EXPECT_EQ((*saved)->code, 3072) << (*saved)->description();
    EXPECT_EQ(zip ? firstPageName(documentInZip(target)) : pageNameInFolder(target), "Saved while closing");
    if (zip) {
      EXPECT_EQ(testenv::run("unzip -tq '" + target.string() + "' >/dev/null 2>&1"), 0);
    }
    EXPECT_TRUE(person().alertsShown.empty());
    EXPECT_TRUE(controller->documents().empty());
  }
}

// The person closes the window of a document that has nothing left to save while its Save As
// writes: the window stays until the write has ended, the main loop turning meanwhile, and the
// new file is whole and the save a success.
TEST_F(Documents, AWindowClosedWhileItsSaveAsWritesClosesOnceTheWriteEnded) {
  // A window closed during a Save As of a document with nothing to save stays open while the loop
  // turns, and closes once the write has ended with success.
  for (const char* type : {KXDocument::zipType, KXDocument::folderType}) {
    SCOPED_TRACE(type);
    bool zip = std::string(type) == KXDocument::zipType;
    auto document = openZip("Leaving", zip ? "Leaving.korvelx" : "Leaving folder.korvelx");
    ASSERT_TRUE(document);
    ASSERT_TRUE(waitForEditor(*document));
    ASSERT_FALSE(document->isDocumentEdited());
    auto target = dir / (zip ? "Left As.korvelx" : "Left As Folder");
    std::optional<std::optional<Error>> saved;
    document->save(target, type, SaveOperation::saveAs, [&](std::optional<Error> e) { saved = e; });
    // Checked right after: neither the save has ended nor the window closed.
    document->windowShouldClose();
    EXPECT_FALSE(saved.has_value() || document->isClosed()) << "the close waited for the write on the main loop";
    ASSERT_TRUE(waitFor([&] { return saved.has_value() && document->isClosed(); }));
    EXPECT_FALSE(*saved) << (*saved)->description();
    EXPECT_EQ(zip ? firstPageName(documentInZip(target)) : pageNameInFolder(target), "Leaving");
    if (zip) {
      EXPECT_EQ(testenv::run("unzip -tq '" + target.string() + "' >/dev/null 2>&1"), 0);
    }
    EXPECT_TRUE(person().alertsShown.empty());
    EXPECT_TRUE(controller->documents().empty());
  }
}

// A file dated past what the clock holds (some file systems keep such dates) opens with the last
// date the clock holds, not an overflowed one.
TEST_F(Documents, AFileDatedPastTheClocksReachOpensWithTheLastDateItHolds) {
  auto source = dir / "source-Future.korvelx";
  writeProject(source, "Future");
  auto zip = dir / "Future.korvelx";
  makeZip(source, zip);
  // utimensat with AT_FDCWD and flags 0 sets both the access and modification times of the zip.
  timespec times[2] = {{10413792000, 0}, {10413792000, 0}};  // the year 2300
  ASSERT_EQ(utimensat(AT_FDCWD, zip.c_str(), times, 0), 0);
  auto document = open(zip);
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->fileModificationDate());
  // 24 × 365 × 290 is 2,540,400 hours, about 290 years after the clock's epoch; a date that
  // wrapped around on conversion would land far below that.
  EXPECT_GT(*document->fileModificationDate(), std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 290)));
  EXPECT_TRUE(waitForEditor(*document));
}
