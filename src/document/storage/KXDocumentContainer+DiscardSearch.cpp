// The search for the pictures and assets nothing names any more: what the design and the code
// files name is searched beside the main loop, and what neither names is left out of the next save.

#include <fcntl.h>

#include <istream>
#include <map>
#include <set>

#include <ext/stdio_filebuf.h>

#include "KXDocumentContainer.h"
#include "document/storage/NameSearch.h"
#include "platform/FileSystem.h"
#include "platform/JsonCoder.h"
#include "platform/RunLoop.h"

namespace {

// What the search beside the main loop is given, and what it answers.
struct DiscardSearchInput {
  std::filesystem::path projectDirectory;
  std::vector<std::pair<std::string, KXDocumentManifest::Entry>> files;  // pictures, assets and code
  std::vector<std::string> names;
  std::set<std::string> storedByEditor;
  std::vector<std::string> codeFiles;  // project-relative
  bool codeTooLarge = false;            // a code file is too large to be searched
  std::optional<KXDocumentContainer::DesignSearch> lastDesignSearch;
};

// The folders whose files the search is about, each with its trailing slash.
struct SearchedFolders {
  std::string images, assets, code;
};

const SearchedFolders& searchedFolders() {
  static const SearchedFolders folders{std::string(KXDocumentArchive::relativePathForImages) + "/",
                                       std::string(KXDocumentArchive::relativePathForAssets) + "/",
                                       std::string(KXDocumentArchive::relativePathForCodeFiles) + "/"};
  return folders;
}

bool isCodeFile(const std::string& path) { return path.rfind(searchedFolders().code, 0) == 0; }

bool isImage(const std::string& path) { return path.rfind(searchedFolders().images, 0) == 0; }

bool isDiscardCandidate(const std::string& path) {
  return isImage(path) || path.rfind(searchedFolders().assets, 0) == 0;
}

using DiscardCandidates = std::map<std::string, std::vector<std::string>>;  // name → its paths

// The names the project's pictures and assets go by, each with the files it stands for (a
// picture's reduced copies too); `input`'s names, code files and what the editor stored are filled in.
DiscardCandidates discardCandidates(DiscardSearchInput& input) {
  const auto& folders = searchedFolders();
  // Let go here, not with the answer on the main loop.
  auto files = std::exchange(input.files, {});
  DiscardCandidates candidates;
  for (const auto& [path, entry] : files) {
    if (isCodeFile(path)) {
      input.codeFiles.push_back(path);
      if (entry.size > KXDocumentContainer::maximumCodeFileSizeForDiscarding) input.codeTooLarge = true;
    }
    if (!isDiscardCandidate(path)) continue;
    bool picture = isImage(path);
    std::string name = path.substr(picture ? folders.images.size() : folders.assets.size());
    if (name.empty() || name.find('/') != std::string::npos) continue;
    auto& paths = candidates[name];
    paths.push_back(path);
    if (picture)
      for (int size : KXDocumentContainer::cachedImageDimensions)
        paths.push_back(std::string(KXDocumentArchive::relativePathForImageCaches) + "/" + std::to_string(size) + "/" +
                        name);
    std::string stem = name.substr(0, name.find('.'));
    if (picture && entry.sha1 && stem == KXDocumentContainer::contentName(*entry.sha1)) input.storedByEditor.insert(name);
  }
  for (const auto& [name, paths] : candidates) input.names.push_back(name);
  return candidates;
}

struct DiscardSearchAnswer {
  std::optional<std::set<std::string>> inDesign;  // none: the design couldn't be searched
  std::set<std::string> inCode;
  std::optional<KXDocumentContainer::DesignSearch> designSearch;
  std::map<std::string, std::optional<fs::FileIdentity>> looked;  // every file read, as it stood
  std::vector<std::string> logLines;
};

std::optional<fs::FileIdentity> identityOf(const std::filesystem::path& file) {
  auto identity = fs::fileIdentity(file);
  if (!identity) return std::nullopt;
  return *identity;
}

// The names of `input.names` that some string of the design holds: every string of the design,
// decoded (so escaped names are found), key or value, one at a time as the file is read; a name
// is found only within one string.
void searchDesign(const DiscardSearchInput& input, DiscardSearchAnswer& answer) {
  const std::string relative = KXDocumentArchive::relativePathForDocumentJSON;
  auto file = input.projectDirectory / relative;
  auto identity = identityOf(file);
  answer.looked[relative] = identity;
  if (!identity || !identity->regularFile) {
    answer.logLines.push_back("Couldn't load " + relative + " for image/asset cleanup");
    return;
  }
  std::set<std::string> names(input.names.begin(), input.names.end());
  // Saves and the minute's backups come often; the design changes less.
  if (input.lastDesignSearch && input.lastDesignSearch->design == *identity && input.lastDesignSearch->names == names) {
    answer.inDesign = input.lastDesignSearch->found;
    answer.designSearch = input.lastDesignSearch;
    return;
  }
  if (static_cast<std::uint64_t>(identity->size) > KXDocumentContainer::maximumDataSourceSize) {
    answer.logLines.push_back(relative + " is too large for image/asset cleanup");
    return;
  }
  // Opened as a plain file only: a pipe swapped in since it was looked at never holds the search.
  auto opened = fs::openPlainFile(AT_FDCWD, file);
  if (!opened) {
    answer.logLines.push_back("Couldn't load " + relative + " for image/asset cleanup");
    return;
  }
  __gnu_cxx::stdio_filebuf<char> buffer(opened->release(), std::ios::in | std::ios::binary, std::size_t{1} << 20);
  std::istream in(&buffer);
  NameSearch search(input.names);
  auto read = JsonCoder::forEachString(in, [&](std::string_view text) {
    search.search(text);
    // Once every name is found the rest can't change the answer.
    return !search.allFound();
  });
  if (!read) {
    answer.logLines.push_back("Couldn't parse " + relative + " for image/asset cleanup");
    return;
  }
  std::set<std::string> found;
  for (std::size_t i = 0; i < input.names.size(); ++i)
    if (search.found(i)) found.insert(input.names[i]);
  answer.inDesign = found;
  // Taken again: a write that landed during the read is looked at next time.
  if (identityOf(file) == identity) answer.designSearch = KXDocumentContainer::DesignSearch{*identity, names, found};
}

// Only images the editor stored under their content's name go as soon as the design drops them;
// any other file goes only when neither the design nor the code names it. The code files are
// read one at a time, and only while such a file is left to look for.
void searchCode(const DiscardSearchInput& input, DiscardSearchAnswer& answer) {
  std::vector<std::string> unnamed;
  for (const auto& name : input.names)
    if (!answer.inDesign->count(name) && !input.storedByEditor.count(name)) unnamed.push_back(name);
  if (unnamed.empty()) return;
  // A name in a file that can't be searched is still a name: nothing it might name goes.
  if (input.codeTooLarge) {
    answer.logLines.push_back("A code file is too large to be searched for image/asset cleanup");
    answer.inCode.insert(unnamed.begin(), unnamed.end());
    return;
  }
  NameSearch search(unnamed);
  for (const auto& path : input.codeFiles) {
    if (search.allFound()) break;
    auto file = input.projectDirectory / path;
    answer.looked[path] = identityOf(file);
    // As the walk that listed it found it: a plain file, never through a link.
    auto opened = fs::openPlainFile(AT_FDCWD, file, false);
    auto bytes = opened ? fs::readAll(opened->get(), file, KXDocumentContainer::maximumCodeFileSizeForDiscarding)
                        : Result<Data>(fail(opened.error()));
    if (!bytes || std::find(bytes->begin(), bytes->end(), 0) != bytes->end()) continue;
    search.search(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  for (std::size_t i = 0; i < unnamed.size(); ++i)
    if (search.found(i)) answer.inCode.insert(unnamed[i]);
}

}  // namespace

void KXDocumentContainer::detectDiscardableItems(std::function<void()> done, bool again) {
  discardSearchWaiters_.push_back(std::move(done));
  auto input = std::make_shared<DiscardSearchInput>();
  input->projectDirectory = projectDirectory_;
  // Only the files searched for and in are copied here; what they are called and stand for is
  // worked out beside the main loop, since a project may hold many thousands.
  bool anyCandidate = false;
  for (const auto& [path, entry] : projectManifestEntries_) {
    bool candidate = isDiscardCandidate(path);
    if (!candidate && !isCodeFile(path)) continue;
    anyCandidate = anyCandidate || candidate;
    input->files.emplace_back(path, entry);
  }
  if (!anyCandidate) {
    ++discardSearchGeneration_;
    return finishDiscardSearch();
  }
  input->lastDesignSearch = lastDesignSearch_;
  auto generation = ++discardSearchGeneration_;
  auto self = shared_from_this();
  // The design may be large and the names many: searched beside the main loop, the answer
  // applied only while no newer search has started and the files are still as they were read.
  GlobalQueue::async([self, generation, input, again]() mutable {
    auto candidates = discardCandidates(*input);
    auto answer = std::make_shared<DiscardSearchAnswer>();
    if (!candidates.empty()) {
      searchDesign(*input, *answer);
      if (answer->inDesign) searchCode(*input, *answer);
    }
    // The container goes along: its last reference, were it this one, ends on the main loop.
    MainQueue::async([self = std::move(self), generation, input, answer, again, candidates = std::move(candidates)] {
      if (generation != self->discardSearchGeneration_) return;
      for (const auto& line : answer->logLines) self->log(line);
      if (!self->isValid_) return self->finishDiscardSearch();
      const std::string design = KXDocumentArchive::relativePathForDocumentJSON;
      bool designChanged = false, codeChanged = false;
      for (const auto& [path, identity] : answer->looked)
        if (identityOf(self->projectDirectory_ / path) != identity) (path == design ? designChanged : codeChanged) = true;
      if (designChanged || codeChanged) {
        self->lastDesignSearch_.reset();
        // Written while it was read: looked at once more. A file another program keeps writing
        // is not waited for: what it may name is kept this time.
        if (!again) return self->detectDiscardableItems(nullptr, true);
        self->log("Files changed while they were searched for image/asset cleanup; what they may name is kept");
      }
      if (answer->designSearch && !designChanged) self->lastDesignSearch_ = answer->designSearch;
      for (const auto& [name, paths] : candidates) {
        // What can't be searched keeps every file, and so does what a file that changed
        // meanwhile may name.
        bool storedByEditor = input->storedByEditor.count(name);
        bool discard = answer->inDesign && !answer->inDesign->count(name) &&
                       (storedByEditor || !answer->inCode.count(name)) && !designChanged &&
                       (storedByEditor || !codeChanged);
        for (const auto& p : paths) {
          if (discard)
            self->projectRelativePathsToDiscard_.insert(p);
          else
            self->projectRelativePathsToDiscard_.erase(p);
        }
      }
      self->finishDiscardSearch();
    });
  });
}

void KXDocumentContainer::finishDiscardSearch() {
  auto waiters = std::exchange(discardSearchWaiters_, {});
  for (auto& waiter : waiters)
    if (waiter) waiter();
}
