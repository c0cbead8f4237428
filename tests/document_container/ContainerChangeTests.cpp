/*
 * Checks how a container's working copy of a zip project handles editor data passes, the list of
 * files to discard, file-change notices and change marks. Each case builds a Fixture: a zip made
 * from a path-to-content map, opened as an archive, a container created for its uuid and file, a
 * fake editor's data source attached for the document JSON, and then a read of the archive. The
 * cases then run writeChanges passes and look at what lands on disk, which project paths are
 * listed for discard, what a save carries into another archive, and what the manifest records.
 * Some cases change the static providerTimeout, which every container shares, and set it back
 * afterwards.
 */
#include "ContainerTestSupport.h"

#include <set>

#include "platform/Crypto.h"

using namespace containertest;

namespace {
using Files = std::map<std::string, std::string>;
// The data source is added before the read; adding one after the read stops the program, as
// MisuseStopsTheProgram shows.
struct Fixture {
  std::filesystem::path file;
  std::shared_ptr<KXDocumentArchive> archive;
  std::shared_ptr<KXDocumentContainer> container;
  FakeEditor editor;

  explicit Fixture(const std::map<std::string, std::string>& files) {
    file = makeZipProject(files);
    archive = openZip(file);
    container = *KXDocumentContainer::create(archive->uuid(), file);
    container->addDataSource(editor.source, KXDocumentArchive::relativePathForDocumentJSON);
    EXPECT_TRUE(container->read(*archive, KXDocumentContainer::ArchiveRelation::origin(false)));
  }
  // Resolves inside the container's project directory, the unpacked working copy, not inside the
  // zip.
  std::filesystem::path path(const std::string& relative) const { return container->projectDirectory() / relative; }
};
}  // namespace

TEST(ContainerChanges, AFailedProviderWritesNothingAndStaysStale) {
  // The disk is rewritten after the read, and the editor then has no content to give, so the pass
  // has nothing to write. The old version must not come back, the source must still ask for data,
  // and the container must still report changes.
  Fixture f(Files{{"design/document.json", R"({"version":1})"}});
  // Changed on disk meanwhile: a failed provider must not put old content back over it.
  ASSERT_TRUE(fs::writeAtomically(f.path("design/document.json"), std::string_view(R"({"version":1,"disk":true})")));
  f.editor.content.reset();
  f.editor.source->setNeedsToBeProvided();
  writeChangesAndWait(*f.container);
  EXPECT_EQ(readFileText(f.path("design/document.json")), R"({"version":1,"disk":true})");
  EXPECT_TRUE(f.editor.source->dataNeedsToBeProvided());
  EXPECT_TRUE(f.container->hasChanges());
}

TEST(ContainerChanges, APassWhoseProviderNeverAnswersEndsAndALateAnswerAfterCloseWritesNothing) {
  Fixture f(Files{{"design/document.json", R"({"version":1})"}});
  // A 0.2 s limit makes the pass end on its own. The saved value is put back at once so that later
  // passes wait as usual.
  double saved = KXDocumentContainer::providerTimeout;
  KXDocumentContainer::providerTimeout = 0.2;
  f.editor.answer = false;
  f.editor.source->setNeedsToBeProvided();
  writeChangesAndWait(*f.container);  // ends by the time-out
  KXDocumentContainer::providerTimeout = saved;
  EXPECT_TRUE(f.container->hasUnwrittenChanges());
  // Each unanswered request waits in pending. One pass asks once, so calling pending[0] later
  // plays the editor's late answer.
  ASSERT_EQ(f.editor.pending.size(), 1u);
  // The container is invalidated before the answer comes, so the answer finds nothing to write
  // into and version 1 stays on disk.
  f.container->invalidate();
  f.editor.pending[0](dataFromString(R"({"version":1,"late":true})"), std::nullopt);
  EXPECT_EQ(readFileText(f.path("design/document.json")), R"({"version":1})");
}

// The editor's answer to a pass begun before the working copy was read again (a revert) comes
// after that read: what it hands over, or its refusal, is of the edits the read threw away.
TEST(ContainerChanges, AnAnswerAskedForBeforeARevertNeverLandsOnWhatItRead) {
  struct Case {
    const char* what;
    bool content;
    bool passTimedOut;
  } cases[] = {
      {"the design, the pass still waiting", true, false},
      {"the design, the pass over", true, true},
      {"a refusal, the pass still waiting", false, false},
      {"a refusal, the pass over", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(Files{{"design/document.json", R"({"version":1})"}});
    double saved = KXDocumentContainer::providerTimeout;
    // A 60 s limit keeps the pass waiting through the revert. A 0.2 s limit lets the pass time out
    // first, which gives the two timings of each kind of answer.
    KXDocumentContainer::providerTimeout = c.passTimedOut ? 0.2 : 60;
    f.editor.answer = false;
    f.editor.source->setNeedsToBeProvided();
    bool passEnded = false;
    f.container->writeChanges([&] { passEnded = true; });
    if (c.passTimedOut) {
      ASSERT_TRUE(RunLoop::runUntil([&] { return passEnded; }, 20));
    }
    KXDocumentContainer::providerTimeout = saved;
    ASSERT_EQ(f.editor.pending.size(), 1u);

    // The revert re-reads the archive and the mark clears the change state. Any answer that
    // arrives after this belongs to edits the revert threw away.
    ASSERT_TRUE(f.container->read(*f.archive, KXDocumentContainer::ArchiveRelation::revertedOrigin()));
    f.container->mark(false);
    ASSERT_FALSE(f.container->hasChanges());
    if (c.content)
      f.editor.pending[0](dataFromString(R"({"version":1,"thrownAway":true})"), std::nullopt);
    else
      f.editor.pending[0](std::nullopt, Error("editor", 1, "the page started again"));
    // In the waiting cases, the answer is what ends the pass. In the timed-out cases, passEnded is
    // already true.
    EXPECT_TRUE(RunLoop::runUntil([&] { return passEnded; }, 20));
    // Turns the loop a little longer so that a write triggered by the answer would show up before
    // the file is read.
    RunLoop::runUntil([] { return false; }, 0.1);
    EXPECT_EQ(readFileText(f.path("design/document.json")), R"({"version":1})");
    EXPECT_FALSE(f.editor.source->dataNeedsToBeProvided());
    EXPECT_FALSE(f.container->hasUnwrittenChanges());
    EXPECT_FALSE(f.container->hasChanges());

    // The editor's next answer is written as ever.
    f.editor.answer = true;
    f.editor.content = R"({"version":1,"next":true})";
    f.editor.source->setNeedsToBeProvided();
    writeChangesAndWait(*f.container);
    EXPECT_EQ(readFileText(f.path("design/document.json")), R"({"version":1,"next":true})");
  }
}

TEST(ContainerChanges, TwoOverlappingPassesEachWaitForTheirOwnAnswer) {
  Fixture f(Files{{"design/document.json", R"({"version":1})"}});
  f.editor.answer = false;
  f.editor.source->setNeedsToBeProvided();
  int done = 0;
  // Two passes overlap. Each holds its own request, and answering the first ends only one pass
  // (done stays 1) until the second answer comes.
  f.container->writeChanges([&] { ++done; });
  f.container->writeChanges([&] { ++done; });
  ASSERT_EQ(f.editor.pending.size(), 2u);
  f.editor.pending[0](dataFromString(R"({"version":2})"), std::nullopt);
  RunLoop::runUntil([&] { return done == 1; }, 30);
  EXPECT_EQ(done, 1);
  f.editor.pending[1](dataFromString(R"({"version":3})"), std::nullopt);
  RunLoop::runUntil([&] { return done == 2; }, 30);
  // The later answer, version 3, is what stays on disk.
  EXPECT_EQ(readFileText(f.path("design/document.json")), R"({"version":3})");
}

TEST(ContainerChanges, DiscardableImagesAreFoundByDecodedNamesAndLeftOutOfSaves) {
  Fixture f(Files{{"design/document.json", R"({"version":1,"layers":[{"src":"design\/images\/k\u00e9pt.png"}]})"},
             {"design/images/képt.png", "kept"},
             {"design/images/unused.png", "unused"},
             {"design/assets/old.svg", "<svg/>"}});
  // The discard list is read only after a pass has run.
  writeChangesAndWait(*f.container);
  const auto& discard = f.container->projectRelativePathsToDiscard();
  EXPECT_EQ(discard.count("design/images/unused.png"), 1u);
  // An unused image also takes its 512 reduced copy in the cache into the list.
  EXPECT_EQ(discard.count(".cache/images/512/unused.png"), 1u);
  EXPECT_EQ(discard.count("design/assets/old.svg"), 1u);
  EXPECT_EQ(discard.count("design/images/képt.png"), 0u);

  auto saved = testenv::freshFolder("saved") / "Saved.korvelx";
  auto target = openZip(saved);
  // Saving as a copy leaves the discarded image out of the target archive.
  ASSERT_TRUE(f.container->save(*target, KXDocumentContainer::ArchiveRelation::copy()));
  std::vector<std::string> names;
  target->backing().forEach([&](const std::string& p, const DataReader&) { names.push_back(p); });
  EXPECT_EQ(std::count(names.begin(), names.end(), "design/images/unused.png"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "design/images/képt.png"), 1);

  // Invalidating a zip's working copy deletes the discarded files and keeps the referenced one.
  f.container->invalidate();
  EXPECT_FALSE(fs::exists(f.path("design/images/unused.png")));
  EXPECT_TRUE(fs::exists(f.path("design/images/képt.png")));
}

TEST(ContainerChanges, OnlyEditorImagesAndFilesNothingMentionsAreDiscarded) {
  // The stored name comes from contentName of the SHA-1 of the bytes. That makes it a
  // content-named image, unlike logo.png, which carries a name of its own.
  auto digest = crypto::sha1(dataFromString("editor image"));
  std::string stored = KXDocumentContainer::contentName(Data(digest.begin(), digest.end())) + ".png";
  Fixture f(Files{{"design/document.json", R"({"version":1})"},
                  {"code/app.js", "fetch('design/assets/data.json'); img.src = 'logo.png';"},
                  {"code/blob.bin", std::string("orphan.txt\0binary", 17)},
                  {"design/images/" + stored, "editor image"},
                  {"design/images/logo.png", "dropped in by hand"},
                  {"design/assets/data.json", "{}"},
                  {"design/assets/orphan.txt", "named by nothing"}});
  writeChangesAndWait(*f.container);
  struct Case {
    std::string path;
    bool discarded;
  } cases[] = {
      {"design/images/" + stored, true},     {".cache/images/512/" + stored, true},
      {"design/images/logo.png", false},     {".cache/images/512/logo.png", false},
      {"design/assets/data.json", false},    {"design/assets/orphan.txt", true},
      {"code/app.js", false},
  };
  for (const auto& c : cases) EXPECT_EQ(f.container->projectRelativePathsToDiscard().count(c.path), c.discarded ? 1u : 0u) << c.path;
  auto saved = testenv::freshFolder("saved") / "Saved.korvelx";
  auto target = openZip(saved);
  // Even an origin save leaves out the content-named image and keeps the hand-placed files.
  ASSERT_TRUE(f.container->save(*target, KXDocumentContainer::ArchiveRelation::origin(false)));
  std::set<std::string> names;
  target->backing().forEach([&](const std::string& p, const DataReader&) { names.insert(p); });
  EXPECT_TRUE(names.count("design/images/logo.png") && names.count("design/assets/data.json"));
  EXPECT_FALSE(names.count("design/images/" + stored));
}

TEST(ContainerChanges, AnUnparsableDocumentDiscardsNothing) {
  // When the document JSON cannot be parsed, nothing it references can be known, so nothing is
  // listed for discard.
  Fixture f(Files{{"design/document.json", R"({"version":1, broken)"}, {"design/images/a.png", "a"}});
  writeChangesAndWait(*f.container);
  EXPECT_TRUE(f.container->projectRelativePathsToDiscard().empty());
}

TEST(ContainerChanges, AFolderDocumentNeverLosesFilesAtClose) {
  auto folder = testenv::freshFolder("folder-discard");
  writeTree(folder, {{"design/document.json", R"({"version":1})"}, {"design/images/unused.png", "mine"}});
  // The folder is opened directly as a folder document, so the working copy is the user's own
  // folder.
  auto archive = *KXDocumentArchive::open(folder, KXDocumentArchive::folderDocumentType, false, std::nullopt, true);
  auto container = *KXDocumentContainer::create(archive);
  FakeEditor editor;
  container->addDataSource(editor.source, KXDocumentArchive::relativePathForDocumentJSON);
  ASSERT_TRUE(container->read(*archive, KXDocumentContainer::ArchiveRelation::origin(false)));
  writeChangesAndWait(*container);
  // The file is listed just as it would be for a zip, but invalidate must leave it on disk.
  EXPECT_EQ(container->projectRelativePathsToDiscard().count("design/images/unused.png"), 1u);
  container->invalidate();
  EXPECT_TRUE(fs::exists(folder / "design/images/unused.png"));
}

TEST(ContainerChanges, FileNoticesTrackTheManifestButIgnoreBackupsAndOutsiders) {
  Fixture f(Files{{"design/document.json", R"({"version":1})"}, {"code/a.js", "a"}});
  ASSERT_TRUE(fs::createDirectories(f.path(".backups")));
  ASSERT_TRUE(fs::writeAtomically(f.path(".backups/x.zip"), std::string_view("zip")));
  // Notices about .backups, paths outside the project, and .git leave the manifest unchanged.
  f.container->presentedSubitemDidChange(f.path(".backups/x.zip"));
  EXPECT_FALSE(f.container->hasManifestChanges());
  f.container->presentedSubitemDidChange("/somewhere/else/code/a.js");
  f.container->presentedSubitemDidChange(f.path(".git/config"));
  EXPECT_FALSE(f.container->hasManifestChanges());
  std::filesystem::remove(f.path("code/a.js"));
  f.container->presentedSubitemDidChange(f.path("code/a.js"));
  EXPECT_TRUE(f.container->hasManifestChanges());
  // Writing back the same content "a" makes the entry match again, so the comparison goes by
  // content and not by the notice.
  ASSERT_TRUE(fs::writeAtomically(f.path("code/a.js"), std::string_view("a")));
  f.container->presentedSubitemDidChange(f.path("code/a.js"));
  EXPECT_FALSE(f.container->hasManifestChanges());
}

TEST(ContainerChanges, LargeFilesAreHashedBesideTheMainLoopAndTheLatestLookCounts) {
  Fixture f(Files{{"design/document.json", R"({"version":1})"}, {"code/a.js", "a"}});
  // 3 << 20 gives 3,145,728 bytes, large enough to be hashed off the main loop.
  const std::string large(3 << 20, 'l');
  auto sizeOf = [&](const std::string& relative) -> std::int64_t {
    const auto& entries = f.container->projectManifestEntries();
    auto it = entries.find(relative);
    // -2 stands for an entry that is missing, distinct from any real size.
    return it == entries.end() ? -2 : it->second.size;
  };
  auto report = [&](const std::string& relative, const std::string& content) {
    ASSERT_TRUE(fs::writeAtomically(f.path(relative), std::string_view(content)));
    f.container->presentedSubitemDidChange(f.path(relative));
  };
  auto settles = [&](const std::string& relative, std::size_t size) {
    return RunLoop::runUntil([&] { return sizeOf(relative) == std::int64_t(size); }, 30);
  };

  // Not read on the call, which would hold the main loop: taken once the loop turns.
  report("code/large.bin", large);
  // Right after the notice the entry is not there yet. The read happens once the loop turns.
  EXPECT_EQ(sizeOf("code/large.bin"), -2);
  ASSERT_TRUE(settles("code/large.bin", large.size()));
  EXPECT_TRUE(f.container->hasManifestChanges());

  // Made small while its hash was under way: the older hash, ending later, is dropped.
  report("code/large.bin", large + "x");
  report("code/large.bin", "small");
  // The small file is recorded on the call with size 5, while the hash of the larger content is
  // still running.
  EXPECT_EQ(sizeOf("code/large.bin"), 5);
  report("code/after.bin", large);  // hashed after it, in order
  // after.bin is hashed after the earlier job. Once its entry settles, the stale hash of large.bin
  // has ended and been dropped, so the size is still 5.
  ASSERT_TRUE(settles("code/after.bin", large.size()));
  EXPECT_EQ(sizeOf("code/large.bin"), 5);

  // Changed again while it was read: read again.
  report("code/large.bin", large);
  report("code/large.bin", large + large);
  // The second write lands while the first is being read, so the file is read again and settles at
  // 6,291,456 bytes.
  EXPECT_TRUE(settles("code/large.bin", 2 * large.size()));

  // Marking (after a save) takes what is still being read at once.
  report("code/a.js", large + "y");
  // mark finishes the pending read at once: 3,145,728 + 1 = 3,145,729 bytes, and the manifest now
  // counts as matching.
  f.container->mark(false);
  EXPECT_EQ(sizeOf("code/a.js"), std::int64_t(large.size() + 1));
  EXPECT_FALSE(f.container->hasManifestChanges());
}

TEST(ContainerChanges, MarkingNotifiesEvenWithoutAChange) {
  Fixture f(Files{{"design/document.json", R"({"version":1})"}});
  int notices = 0;
  auto token = f.container->observeHasChanges([&] { ++notices; });
  // Each mark notifies, even when the state does not change. After mark(true) the container
  // reports changes.
  f.container->mark(false);
  f.container->mark(true);
  EXPECT_EQ(notices, 2);
  EXPECT_TRUE(f.container->hasChanges());
}

TEST(ContainerChangesDeath, MisuseStopsTheProgram) {
  Fixture f(Files{{"design/document.json", R"({"version":1})"}});
  // Adding a data source after the read stops the program with that message, and so does marking
  // the placeholder container.
  EXPECT_DEATH(f.container->addDataSource(std::make_shared<KXDocumentContainerDataSource>(nullptr, nullptr), "x"),
               "after the container was read");
  EXPECT_DEATH(KXDocumentContainer::placeholder()->mark(false), "not valid");
}
