/*
 * Keeps the application's open documents and the work under way on files, and carries out the
 * standard document actions: opening a file or a new untitled document, presenting errors as
 * alerts, autosaving on a timer and reopening saved drafts. The most recently constructed
 * controller is reachable through shared() until it is destroyed. Paths are matched by equivalence
 * as well as equality, so one file reached two ways counts as one. A save is checked against both
 * open documents and work still running, so it does not replace what another is reading or
 * writing.
 */
#include "platform/BaseDocumentController.h"

#include <algorithm>

#include "platform/Alert.h"
#include "platform/ErrorWording.h"
#include "platform/RWLog.h"
#include "platform/RunLoop.h"
#include "platform/Workspace.h"

namespace {

// Holds the latest constructed controller; a destructor clears it only while it still points at
// that controller.
BaseDocumentController*& sharedSlot() {
  static BaseDocumentController* instance = nullptr;
  return instance;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty text gives no lines; the text "a" followed by a newline gives two lines, "a" and an
  // empty one, since what follows the last newline is kept.
  while (start <= text.size() && !text.empty()) {
    auto end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

BaseDocumentController* BaseDocumentController::shared() { return sharedSlot(); }

BaseDocumentController::BaseDocumentController() { sharedSlot() = this; }

BaseDocumentController::~BaseDocumentController() {
  if (sharedSlot() == this) sharedSlot() = nullptr;
}

void BaseDocumentController::addDocument(std::shared_ptr<Document> document) {
  // A document already held, compared by pointer, is not added twice.
  if (std::find(documents_.begin(), documents_.end(), document) == documents_.end())
    documents_.push_back(std::move(document));
}

void BaseDocumentController::removeDocument(Document& document) {
  std::erase_if(documents_, [&](const std::shared_ptr<Document>& d) { return d.get() == &document; });
}

std::shared_ptr<Document> BaseDocumentController::documentForURL(const Path& url) const {
  std::error_code ec;
  for (auto& d : documents_) {
    if (!d->fileURL()) continue;
    // equivalent matches one file named by two paths; its errors, such as a missing file, count as
    // no match.
    if (*d->fileURL() == url || std::filesystem::equivalent(*d->fileURL(), url, ec)) return d;
  }
  return nullptr;
}

// True when saving to target would replace place: the same file, the same normalized path, or an
// existing folder target that contains place. Example: saving the folder /p/a replaces /p/a/b.doc,
// since mismatch runs through every component of /p/a. Paths that can't be resolved are compared
// lexically, and a trailing separator is dropped first.
bool BaseDocumentController::replacedBySaving(const Path& target, const Path& place) {
  std::error_code ec;
  if (std::filesystem::equivalent(place, target, ec)) return true;
  auto to = std::filesystem::weakly_canonical(target, ec);
  if (ec) to = target.lexically_normal();
  if (!to.has_filename()) to = to.parent_path();
  auto at = std::filesystem::weakly_canonical(place, ec);
  if (ec) at = place.lexically_normal();
  if (!at.has_filename()) at = at.parent_path();
  if (at == to) return true;
  if (!std::filesystem::is_directory(target, ec)) return false;
  auto [t, p] = std::mismatch(to.begin(), to.end(), at.begin(), at.end());
  return t == to.end();
}

std::shared_ptr<Document> BaseDocumentController::documentReplacedBySaving(const Path& url, const Document* except) const {
  for (auto& d : documents_) {
    if (d.get() == except || !d->fileURL()) continue;
    if (replacedBySaving(url, *d->fileURL())) return d;
  }
  return nullptr;
}

std::shared_ptr<WorkUnderWay::Work> BaseDocumentController::workReplacedBySaving(const Path& url,
                                                                                 const Document* except) const {
  using Kind = WorkUnderWay::Kind;
  // Work owned by except is skipped, so a document's own save does not conflict with itself.
  return workUnderWay_.find({Kind::opening, Kind::reading, Kind::saving}, [&](const WorkUnderWay::Work& work) {
    if (work.owner() && work.owner() == except) return false;
    // Two saves into one folder write different files only when neither holds the other.
    return replacedBySaving(url, work.url()) || (work.kind() == Kind::saving && replacedBySaving(work.url(), url));
  });
}

void BaseDocumentController::keepCopies() {
  givesUpCopies_ = false;
  holdsCopies_ = false;
  // The list is emptied before the releases run, so each held copy is released once.
  for (auto& release : std::exchange(heldCopies_, {})) release(true);
}

void BaseDocumentController::giveUpCopies() {
  using Kind = WorkUnderWay::Kind;
  givesUpCopies_ = true;
  holdsCopies_ = false;
  for (auto& release : std::exchange(heldCopies_, {})) release(false);
  for (const auto& copy : workUnderWay_.all()) {
    if (copy->kind() != Kind::duplicating) continue;
    copy->giveUp();
    // The copy's draft, once written, is read as the controller's own reading.
    if (auto reading = workUnderWay_.on(copy->url(), {Kind::reading})) reading->giveUp();
  }
}

bool BaseDocumentController::isOpening(const Path& url) const {
  using Kind = WorkUnderWay::Kind;
  return workUnderWay_.on(url, {Kind::opening, Kind::reading, Kind::duplicating}) != nullptr;
}

// An exact match of extension and folder-ness wins; a folder with no such match takes the first
// folder type; anything else, or a path whose status can't be read, is an error.
Result<std::string> BaseDocumentController::typeForContents(const Path& url) const {
  std::error_code ec;
  auto status = std::filesystem::status(url, ec);
  if (ec) return fail(Error::file(ec.value(), url.string()));
  bool isFolder = std::filesystem::is_directory(status);
  auto extension = url.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (auto& t : documentTypes)
    if (!t.extension.empty() && t.extension == extension && t.isFolder == isFolder) return t.typeName;
  for (auto& t : documentTypes)
    if (t.isFolder && isFolder) return t.typeName;
  return fail(NSCocoaErrorDomain, 256, "The file “" + url.filename().string() + "” is not a document this application opens.");
}

std::optional<std::string> BaseDocumentController::displayName(const std::string& type) const {
  for (auto& t : documentTypes)
    if (t.typeName == type) return t.displayName;
  return std::nullopt;
}

void BaseDocumentController::display(Document& document) {
  document.makeWindowControllers();
  document.showWindows();
}

void BaseDocumentController::makeDocumentInBackground(const std::optional<Path>& url, const Path& contentsURL,
                                                      const std::string& type,
                                                      std::function<void(Result<std::shared_ptr<Document>>)> done) {
  // Runs makeDocument and calls done before returning, within this call.
  done(makeDocument(url, contentsURL, type));
}

Result<std::shared_ptr<Document>> BaseDocumentController::openUntitledDocumentAndDisplay(bool show) {
  auto made = makeUntitledDocument(defaultType);
  if (!made) return made;
  addDocument(*made);
  if (show) display(**made);
  return made;
}

void BaseDocumentController::openDocument(const Path& url, bool show, OpenCompletion completion) {
  // An already open document is shown and reported with true, meaning it was open already; nothing
  // is read again.
  if (auto open = documentForURL(url)) {
    if (show) open->showWindows();
    if (completion) completion(open, true, std::nullopt);
    return;
  }
  auto type = typeForContents(url);
  if (!type) {
    if (completion) completion(nullptr, false, type.error());
    return;
  }
  auto made = makeDocument(url, *type);
  if (!made) {
    if (completion) completion(nullptr, false, made.error());
    return;
  }
  addDocument(*made);
  // Only a newly made document is noted as recent.
  noteNewRecentDocumentURL(url);
  if (show) display(**made);
  if (completion) completion(*made, false, std::nullopt);
}

void BaseDocumentController::newDocument() {
  auto made = openUntitledDocumentAndDisplay(true);
  if (!made) presentError(made.error());
}

void BaseDocumentController::openDocument() {
  auto urls = URLsFromRunningOpenPanel();
  if (urls.empty()) return;
  // Only the first chosen file is opened, although the panel allows several.
  openDocument(urls.front(), true, [this](std::shared_ptr<Document>, bool, std::optional<Error> error) {
    if (error) presentError(*error);
  });
}

std::vector<BaseDocumentController::Path> BaseDocumentController::URLsFromRunningOpenPanel() {
  OpenPanelOptions options;
  options.types = documentTypes;
  options.allowsMultipleSelection = true;
  return Panels::shared().runOpenPanel(options, nullptr);
}

void BaseDocumentController::presentError(const Error& error, GtkWindow* window) {
  if (error.domain == NSCocoaErrorDomain && error.code == 3072) return;  // cancelled by the person
  // A message written for the log never reaches the person: without words of its own an
  // error is told by what its causes can tell.
  auto words = ErrorWording::presentable(error);
  AlertSpec alert;
  alert.messageText = *words.info(ErrorWording::failureReasonKey);
  alert.informativeText = words.info(ErrorWording::recoverySuggestionKey).value_or("");
  // The recovery options give one button title per line.
  alert.buttons = lines(error.info("NSLocalizedRecoveryOptions").value_or(""));
  RWLog("Presenting error: " + error.description() + " as: " + alert.messageText + " " + alert.informativeText);
  int response = Alert::shared().runModal(alert, window);
  // The response maps back to a button index: the second button answers 1001, giving 1.
  if (!alert.buttons.empty()) attemptRecovery(error, response - Alert::firstButtonReturn);
}

// No recovery by default; the error stands.
bool BaseDocumentController::attemptRecovery(const Error&, int) { return false; }

void BaseDocumentController::noteNewRecentDocumentURL(const Path& url) {
  RecentDocuments::shared().noteNewRecentDocumentURL(url);
}

std::vector<BaseDocumentController::Path> BaseDocumentController::recentDocumentURLs() const {
  return RecentDocuments::shared().recentDocumentURLs();
}

void BaseDocumentController::setAutosavingDelay(double seconds) {
  autosavingDelay_ = seconds;
  // The old timer is dropped first; a delay of zero or less leaves autosaving off.
  autosaveTimer_.reset();
  if (seconds > 0) autosaveTimer_ = Timer::scheduled(seconds, true, [this] { autosaveAll(); });
}

void BaseDocumentController::autosaveAll() {
  // Iterates over a copy, so documents added or removed by an autosave don't disturb the loop.
  auto documents = documents_;
  for (auto& d : documents)
    if (d->isDocumentEdited()) d->autosave(true);
}

std::size_t BaseDocumentController::reopenAutosavedDrafts() {
  std::vector<std::pair<std::filesystem::file_time_type, Path>> drafts;
  std::error_code ec;
  // A folder that can't be read leaves the loop empty and nothing is reopened.
  for (const auto& item : std::filesystem::directory_iterator(Document::draftFolder(), ec)) {
    // Only regular files named as drafts are named; working copies and links are not drafts.
    if (!item.is_regular_file(ec) || item.is_symlink(ec) || !Document::nameInDraftURL(item.path())) continue;
    // A draft being opened, or already serving as a document's autosaved contents, is left alone.
    bool held = isOpening(item.path()) ||
                std::any_of(documents_.begin(), documents_.end(), [&](const std::shared_ptr<Document>& d) {
                  return d->autosavedContentsFileURL() == item.path();
                });
    if (!held) drafts.emplace_back(item.last_write_time(ec), item.path());
  }
  // Newest first, so the cap keeps the most recent drafts.
  std::sort(drafts.begin(), drafts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (drafts.size() > maximumReopenedDrafts) drafts.resize(maximumReopenedDrafts);
  std::size_t reopening = 0;
  for (const auto& entry : drafts) {
    const Path& draft = entry.second;
    auto extension = draft.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    auto type = std::find_if(documentTypes.begin(), documentTypes.end(),
                             [&](const PanelFileType& t) { return !t.isFolder && t.extension == extension; });
    // A draft whose extension names no file type is skipped and not counted.
    if (type == documentTypes.end()) continue;
    // The count is of reopenings started, not of those that succeed.
    ++reopening;
    makeDocumentInBackground(std::nullopt, draft, type->typeName, [this, draft](Result<std::shared_ptr<Document>> made) {
      if (!made) {
        // Left in place: a later version may read what this one can't.
        RWLog("Could not reopen the draft " + draft.string() + ": " + made.error().description(), 3);
        return;
      }
      auto name = Document::nameInDraftURL(draft).value_or("");
      // A draft whose name starts with Untitled keeps the default display name.
      if (name.rfind("Untitled", 0) != 0) (*made)->setDisplayName(name);
      (*made)->updateChangeCount(ChangeType::done);
      addDocument(*made);
      display(**made);
      RWLog("Reopened the draft " + draft.string());
    });
  }
  return reopening;
}
