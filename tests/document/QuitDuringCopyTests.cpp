// A quit (the menu's, or the session's end at SIGTERM) asked while Duplicate makes a copy the
// person hasn't been shown gives the copy up, even when another edited document's save makes the
// quit last long enough for the copy to be read: no question about it, and no draft of it at the
// next start. A quit the person cancels keeps the copy: its window comes.
#include <gtest/gtest.h>

#include <fstream>

#include "DocumentTestSupport.h"
#include "app/PDApplication.h"
#include "document/DocumentController.h"
#include "document/KXDocument.h"
#include "foundation/SharedNames.h"
#include "platform/Defaults.h"
#include "platform/RunLoop.h"
#include "support/ManyPictures.h"
#include "support/TestEnvironment.h"

using namespace doctests;
namespace fsys = std::filesystem;

namespace {

class QuitDuringCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    setUpDocumentTest();
    Defaults::standard().setBool(UserDefaultsDataCollectionDisabledKey, true);
    PDApplication::Hooks hooks;
    hooks.quit = [this] { ++quits; };
    hooks.after = [](double, std::function<void()>) {};
    app = std::make_unique<PDApplication>(hooks);
    app->documentController().setAutosavingDelay(0);
    dir = testenv::freshFolder("documents");
    // Under version control that ignores what it should: folder documents show no notice.
    fsys::create_directories(dir / ".git");
    std::ofstream(dir / ".gitignore") << ".cache\n.backups\n.npmrc\nnode_modules\n*.korvelxproj\n";
  }
  void TearDown() override {
    for (auto& d : std::vector(app->documentController().documents())) d->close();
    app.reset();
    RunLoop::runUntil([] { return false; }, 0.2);
    EXPECT_TRUE(person().alertAnswers.empty()) << "unused answers";
  }

  fsys::path makeDocument(const std::string& name, int pictures) {
    auto folder = testenv::freshFolder("source");
    writeProject(folder, name);
    for (int i = 0; i < pictures; ++i)
      std::ofstream(folder / "design/images" / manypictures::pictureName(i), std::ios::binary)
          << manypictures::randomBytes(1024, static_cast<unsigned>(i));
    auto file = dir / (name + ".korvelx");
    makeZip(folder, file);
    fsys::remove_all(folder);
    return file;
  }

  std::unique_ptr<PDApplication> app;
  int quits = 0;
  fsys::path dir;
};

TEST_F(QuitDuringCopy, ACopyNotYetShownIsGivenUpWithoutAQuestionOrADraft) {
  enum class Quit { menu, sessionEnd };
  struct Case {
    const char* what;
    Quit quit;
  } cases[] = {
      {"Ctrl+Q", Quit::menu},
      {"SIGTERM", Quit::sessionEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& controller = app->documentController();
    // The other document comes first in the quit, and its save of 3,000 pictures takes a while:
    // time enough for a small document's copy to be written and read.
    auto otherFile = makeDocument(std::string("Other ") + c.what, 3000);
    auto smallFile = makeDocument(std::string("Small ") + c.what, 0);
    auto other = openWith(controller, otherFile);
    auto small = openWith(controller, smallFile);
    ASSERT_TRUE(other && small);
    ASSERT_TRUE(waitForEditor(*other));
    ASSERT_TRUE(waitForEditor(*small));
    ASSERT_TRUE(editPage(*other, "Edited before the quit"));
    ASSERT_TRUE(copyDrafts().empty());
    auto alerts = person().alertsShown.size();

    std::optional<Result<std::shared_ptr<Document>>> copied;
    small->duplicate([&](Result<std::shared_ptr<Document>> made) { copied = std::move(made); });
    ASSERT_FALSE(copied);
    std::optional<bool> terminated;
    if (c.quit == Quit::menu)
      app->terminate([&](bool t) { terminated = t; });
    else
      app->endSession();
    ASSERT_TRUE(waitFor([&] { return quits > 0 || (terminated && !*terminated); }, 300));
    EXPECT_EQ(quits, 1);
    EXPECT_NE(terminated, std::optional(false)) << "the quit was cancelled";
    // The process ends here; what is left on the main loop counts no more.
    EXPECT_EQ(person().alertsShown.size(), alerts) << "asked: " << person().alertsShown.back().messageText;
    ASSERT_TRUE(copied) << "the copy outlived the quit";
    EXPECT_FALSE(*copied) << "the copy was made";
    if (!*copied) {
      EXPECT_EQ(copied->error().code, 3072) << copied->error().description();
    }
    EXPECT_TRUE(controller.documents().empty());
    EXPECT_TRUE(copyDrafts().empty()) << "a draft of a copy nobody saw";
    EXPECT_EQ(firstPageName(documentInZip(otherFile)), "Edited before the quit");

    // The next start brings no copy back.
    app.reset();
    RunLoop::runUntil([] { return false; }, 0.2);
    PDApplication::Hooks hooks;
    hooks.quit = [this] { ++quits; };
    hooks.after = [](double, std::function<void()>) {};
    app = std::make_unique<PDApplication>(hooks);
    quits = 0;
    EXPECT_EQ(reopenDraftsAndWait(app->documentController()), 0u);
    EXPECT_TRUE(app->documentController().documents().empty());
    EXPECT_TRUE(copyDrafts().empty());
  }
}

// Ctrl+Q while the copy is written, and while it is read, with an untitled edited document that
// the quit asks about first; the person cancels: korvel stays, and the copy's window comes.
TEST_F(QuitDuringCopy, ACancelledQuitShowsTheCopy) {
  enum class Cancel { duringTheWrite, afterTheRead };
  for (auto cancel : {Cancel::duringTheWrite, Cancel::afterTheRead}) {
    SCOPED_TRACE(cancel == Cancel::duringTheWrite ? "during the write" : "after the read");
    auto& controller = app->documentController();
    auto untitled = controller.openUntitledDocumentAndDisplay(true);
    ASSERT_TRUE(untitled);
    auto small = openWith(controller, makeDocument("Small", 0));
    ASSERT_TRUE(small);
    ASSERT_TRUE(waitForEditor(*std::dynamic_pointer_cast<KXDocument>(*untitled)));
    ASSERT_TRUE(waitForEditor(*small));
    ASSERT_TRUE(editPage(*std::dynamic_pointer_cast<KXDocument>(*untitled), "Kept"));
    auto alerts = person().alertsShown.size();

    std::optional<Result<std::shared_ptr<Document>>> copied;
    small->duplicate([&](Result<std::shared_ptr<Document>> made) { copied = std::move(made); });
    person().alertAnswers.push_back(Person::answerLater);  // the question about the untitled one
    std::optional<bool> terminated;
    app->terminate([&](bool t) { terminated = t; });
    ASSERT_EQ(person().heldSheets.size(), 1u);
    EXPECT_EQ(person().alertsShown.back().messageText.rfind("Do you want to save the new document", 0), 0u);
    if (cancel == Cancel::afterTheRead) {
      ASSERT_TRUE(waitFor([&] { return controller.copiesHeld() == 1; }, 120)) << "the copy was not read";
      EXPECT_FALSE(copied) << "a copy shown while the quit asks";
    }
    auto answer = std::exchange(person().heldSheets, {});
    answer.front()(Alert::thirdButtonReturn);  // Cancel
    ASSERT_TRUE(waitFor([&] { return terminated.has_value() && copied.has_value(); }, 120));
    EXPECT_FALSE(*terminated);
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(*copied) << copied->error().description();
    auto& documents = controller.documents();
    EXPECT_NE(std::find(documents.begin(), documents.end(), **copied), documents.end()) << "the copy is not open";
    EXPECT_EQ(person().alertsShown.size(), alerts + 1) << "asked: " << person().alertsShown.back().messageText;
    EXPECT_EQ(copyDrafts().size(), 1u);
    EXPECT_EQ(controller.copiesHeld(), 0u);
    for (auto& d : std::vector(controller.documents())) d->close();
    RunLoop::runUntil([] { return false; }, 0.2);
  }
}

}  // namespace
