/*
 * Ties one document to its editor page, project server, preview window and document window, and
 * keeps them in step. makeWindowControllers builds the window (which runs setup, placing the
 * editor view and starting the editor page) and the preview. updateServerMount (re)starts the
 * server, and serverDidStart then either loads the full editor page or holds the server's
 * addresses for a page already loaded. Those held addresses go out once, on the server's first
 * state or after linkWait seconds. Callbacks capture weak pointers, so the object must be owned by
 * a shared_ptr before any of these run. close tears everything down once, through cleanup.
 */
#include "document/PDBaseDocument.h"

#include <sys/stat.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "canvas/OstrelViewController.h"
#include "canvas/WebViewController.h"
#include "document/DocumentController.h"
#include "document/DocumentHooks.h"
#include "export/ExportPreviewCache.h"
#include "document/ImagesPasteboard.h"
#include "document/PDDocumentWindow.h"
#include "document/ServiceAssembly.h"
#include "document/storage/KXDocumentArchive.h"
#include "ipc/OstrelIPCProcessor.h"
#include "platform/BaseDocumentController.h"
#include "platform/Fatal.h"
#include "platform/NotificationCenter.h"
#include "platform/RWLog.h"
#include "platform/PagePictures.h"
#include "platform/ViewProcess.h"
#include "platform/RunLoop.h"
#include "preview/DeviceManager.h"
#include "preview/DeviceSettingsMenuController.h"
#include "preview/KorvelViewController.h"
#include "preview/PreviewWindowController.h"
#include "server/ServerController.h"

namespace {

// Observed in setup and updateServerMount; the server state notice is accepted only from the
// current server controller as sender.
constexpr const char* serverStateNotification = "ServerControllerStateDidUpdateNotification";
constexpr const char* userInfoChangedNotification = "UserInfoChangedNotification";
constexpr const char* intercomUnreadCountNotification = "IntercomUnreadCountDidChangeNotification";

// Whether `path` lies on the same file system as "/".
std::optional<bool> isOnRootFileSystem(const std::filesystem::path& path) {
  // A failed stat of either path gives no answer, and callers then treat the path as local. A
  // folder on a mounted volume has a different st_dev than "/" and yields false.
  struct stat item {}, root {};
  if (::stat(path.c_str(), &item) != 0 || ::stat("/", &root) != 0) return std::nullopt;
  return item.st_dev == root.st_dev;
}

}  // namespace

PDBaseDocument::PDBaseDocument(bool tutorialMode)
    : deviceManager_(std::make_unique<DeviceManager>()),
      ostrelImageSubPath_(KXDocumentArchive::relativePathForImages),
      ostrelViewController_(OstrelViewController::create(tutorialMode)) {
  // The raw pointer is kept before ownership moves into the view controller; it stays valid only
  // while that controller holds the processor.
  auto processor = std::make_unique<OstrelIPCProcessor>();
  processor_ = processor.get();
  ostrelViewController_->setOstrelIPCProcessor(std::move(processor));
}

// Order matters: the processor is detached first, then the window goes, and the editor controller
// goes last.
PDBaseDocument::~PDBaseDocument() {
  // The processor calls back into this document; it must not outlive it.
  ostrelViewController_->setOstrelIPCProcessor(nullptr);
  window_.reset();
  // The editor's controller goes on a later turn, after the document.
  MainQueue::async([controller = std::move(ostrelViewController_)] {});
}

// Always none in the base class, since projectURL gives none unless a subclass overrides it.
std::optional<std::filesystem::path> PDBaseDocument::ostrelImagePath() const {
  auto project = projectPath();
  if (!project) return std::nullopt;
  return *project / ostrelImageSubPath_;
}

std::optional<std::filesystem::path> PDBaseDocument::ostrelImageCachePath() const {
  auto project = projectPath();
  if (!project) return std::nullopt;
  // The picture copies sit at a fixed ".cache/images" under the project, unlike the configurable
  // image sub-path.
  return *project / ".cache" / "images";
}

std::optional<Url> PDBaseDocument::serverURL() const {
  // None until updateServerMount has first created the controller.
  return serverController_ ? serverController_->currentServerURL() : std::nullopt;
}

// May be called again; each part is built only while missing, so existing windows are kept.
void PDBaseDocument::makeWindowControllers() {
  // A notice of a page ended for memory names the document whose page it was.
  std::weak_ptr<PDBaseDocument> weak = std::static_pointer_cast<PDBaseDocument>(shared_from_this());
  // The page name is computed when asked, for example "The editor of “Report”". Once the document
  // is gone, it is just "The editor".
  auto named = [weak](const char* page) {
    return [weak, page] {
      auto self = weak.lock();
      return std::string(page) + (self ? " of \u201c" + self->displayName() + "\u201d" : std::string());
    };
  };
  if (!window_) {
    // The window must exist before setup, which dereferences window_ without a check for the title
    // and content view.
    window_ = std::make_unique<PDDocumentWindow>(std::static_pointer_cast<PDBaseDocument>(shared_from_this()));
    setup();
    ostrelViewController_->webViewController().pageName = named("The editor");
  }
  if (!previewWindowController_) {
    std::weak_ptr<PreviewDocument> self = std::static_pointer_cast<PDBaseDocument>(shared_from_this());
    previewWindowController_ = std::make_unique<PreviewWindowController>(self);
    // The preview page exists only after loadWindow, and even then it is checked for null.
    previewWindowController_->loadWindow();
    if (auto* preview = previewWindowController_->korvelViewController())
      preview->webViewController().pageName = named("The preview");
  }
}

void PDBaseDocument::showWindows() {
  if (window_) window_->show();
}

// Weak pointers let the processor call back without keeping the document alive.
void PDBaseDocument::attachToEditor() {
  auto self = std::static_pointer_cast<PDBaseDocument>(shared_from_this());
  std::weak_ptr<OstrelViewControllerDelegate> weak = self;
  processor_->applicationOpenProjectFile = OstrelIPCProcessor::projectFileOpener(weak);
  processor_->delegate = weak;
  // Looked up at each event, so that a tracker replaced later is the one told.
  processor_->track = [](const std::string& event, const std::map<std::string, std::string>& data) {
    DocumentHooks::track(event, data);
  };
}

BaseOstrelViewController* PDBaseDocument::editorForPreview() const { return ostrelViewController_.get(); }

GtkWindow* PDBaseDocument::windowForSheet() const { return window_ ? window_->window() : nullptr; }

// The services_ guard makes repeated calls do nothing. The registry is sealed right after it is
// built.
void PDBaseDocument::setup() {
  if (services_) return;
  services_ = std::make_unique<ServiceAssembly>(std::nullopt);
  services_->seal();
  if (!deviceMenuController_)
    deviceMenuController_ = std::make_unique<DeviceSettingsMenuController>(
        std::weak_ptr<PreviewDocument>(std::static_pointer_cast<PDBaseDocument>(shared_from_this())));
  std::weak_ptr<PDBaseDocument> weak = std::static_pointer_cast<PDBaseDocument>(shared_from_this());
  // User info changes may arrive on any thread, so the update hops to the main queue and skips a
  // document already gone.
  userInfoObserver_ = NotificationCenter::defaultCenter().addObserver(userInfoChangedNotification, nullptr,
                                                                      [weak](const Notification&) {
                                                                        MainQueue::async([weak] {
                                                                          if (auto self = weak.lock()) self->updateUserInfo();
                                                                        });
                                                                      });
  editedObserver_ = observeEdited([weak] {
    auto self = weak.lock();
    if (self && self->window_) self->window_->setTitle(PDDocumentWindow::title(self->displayName(), self->isDocumentEdited()));
  });
  // The observer only reacts to later changes, so the current title is set now.
  window_->setTitle(PDDocumentWindow::title(displayName(), isDocumentEdited()));
  updateUserInfo();
  intercomUnreadCountObserver_ = NotificationCenter::defaultCenter().addObserver(
      intercomUnreadCountNotification, nullptr, [weak](const Notification& n) {
        // A missing or non-integer "count" counts as 0; any count of 1 or more shows the unread
        // mark.
        long count = n.userInfo && n.userInfo->contains("count") && (*n.userInfo)["count"].is_number_integer()
                         ? (*n.userInfo)["count"].get<long>()
                         : 0;
        MainQueue::async([weak, count] {
          auto self = weak.lock();
          if (self && self->window_) self->window_->setIntercomUnread(count >= 1);
        });
      });
  intercomLoadedObserver_ = DocumentHooks::observeIntercomLoaded([weak](bool loaded) {
    auto self = weak.lock();
    if (self && self->window_) self->window_->setIntercomEnabled(loaded);
  });
  // The view is placed before the page starts, so the load has somewhere to render.
  window_->setContentView(ostrelViewController_->view());
  startEditorPage();
  // A server that failed before the window existed.
  if (serverController_ && !serverController_->running() && projectPath())
    showServerFailure("The project server could not be started.");
}

void PDBaseDocument::updateUserInfo() {
  if (window_) window_->setAccountTitle(DocumentHooks::userDisplayName());
}

// A new working copy invalidates both the preview and the running server.
void PDBaseDocument::didChangeContainer() {
  reloadPreview();
  updateServerMount();
}

void PDBaseDocument::updateServerMount() {
  std::weak_ptr<PDBaseDocument> weak = std::static_pointer_cast<PDBaseDocument>(shared_from_this());
  // The controller and its handlers are created once. Later calls reuse it and only restart it.
  if (!serverController_) {
    serverController_ = ServerController::create();
    // A crash goes through this same method, which stops, clears the address and starts again.
    serverController_->crashHandler = [weak](int) {
      if (auto self = weak.lock()) self->updateServerMount();
    };
    serverController_->stoppedHandler = [weak] {
      if (auto self = weak.lock()) self->serverDidStop();
    };
    serverController_->gaveUpHandler = [weak] {
      if (auto self = weak.lock()) self->showServerFailure("The project server keeps stopping right after it starts.");
    };
    serverControllerStateUpdateObserver_.reset();
    serverControllerStateUpdateObserver_ = NotificationCenter::defaultCenter().addObserver(
        serverStateNotification, serverController_.get(), [weak](const Notification&) {
          auto self = weak.lock();
          if (!self) return;
          // The first state after a start releases addresses held by serverDidStart; the subclass
          // hook runs on every state.
          if (self->serverController_ && self->serverController_->state()) self->deliverServerAddresses();
          self->serverControllerStateDidUpdate();
        });
  }
  // Any running server is stopped first, so a call always replaces it rather than adding another.
  serverController_->stop();
  // Its address goes with it; a page loaded meanwhile waits for the next one.
  serverLocalUrl_.reset();
  auto project = projectPath();
  // Without a project the server is left stopped, and nothing is shown.
  if (!project) return;
  auto started = serverController_->start(project->string(), [weak](std::optional<Url> url) {
    if (auto self = weak.lock()) self->serverDidStart(url);
  });
  if (!started) {
    // The start error is logged at level 3, and the person gets a retry banner.
    RWLog("Project server did not start: " + started.error().description(), 3);
    showServerFailure("The project server could not be started.");
    return;
  }
  // A successful start clears any failure banner from an earlier attempt.
  if (window_) window_->hideServerFailure();
}

// Without its server the editor stays empty; the person sees why and may try again.
void PDBaseDocument::showServerFailure(const std::string& reason) {
  // Nothing is shown without a window or during close. The retry checks closing again, because it
  // may run long after.
  if (!window_ || isClosing_) return;
  std::weak_ptr<PDBaseDocument> weak = std::static_pointer_cast<PDBaseDocument>(shared_from_this());
  window_->showServerFailure(reason + " The document can't be shown until it runs.", [weak] {
    auto self = weak.lock();
    if (!self || self->isClosing_) return;
    // The restart policy is cleared before retrying, so a server that gave up may be tried afresh.
    if (self->serverController_) self->serverController_->restartPolicy.reset();
    self->updateServerMount();
  });
}

std::optional<Url> PDBaseDocument::editorImageBaseURL(const std::optional<Url>& server) const {
  auto imagePath = ostrelImagePath();
  if (!imagePath) return std::nullopt;
  std::error_code ec;
  // For a folder on another volume, the address is the server URL plus the image sub-path and "/".
  // With no server yet, none is returned.
  if (auto onRoot = isOnRootFileSystem(*imagePath); onRoot && !*onRoot)
    // A folder's address, as the file address below: the page appends the picture's name to it.
    return server ? std::optional(server->appendingPathComponent(ostrelImageSubPath_ + "/")) : std::nullopt;
  // Errors from absolute are ignored through ec; the relative path would then be used as given.
  return Url::fileURL(std::filesystem::absolute(*imagePath, ec), true);
}

// The pages draw the document's pictures through us, and their processes may hold what its design
// takes them to draw, as the file holds it when each page starts.
void PDBaseDocument::servePagePictures() {
  auto folder = ostrelImagePath();
  auto copies = ostrelImageCachePath();
  // The design size is the document JSON's byte count, or 0 when there is no project or the file
  // can't be sized. A 10,000,000-byte design lets each page hold 360,000,000 bytes for "design".
  std::size_t design = 0;
  if (auto project = projectPath()) {
    std::error_code ec;
    auto size = std::filesystem::file_size(*project / KXDocumentArchive::relativePathForDocumentJSON, ec);
    if (!ec) design = std::size_t(size);
  }
  auto serve = [&](GtkWidget* view) {
    PagePictures::serve(view, folder, copies);
    ViewProcess::allow(reinterpret_cast<WebKitWebView*>(view), "design", design * pageBytesPerDesignByte);
  };
  // Both the editor and the preview get the same folders and allowance, each only if its view
  // exists.
  if (ostrelViewController_) serve(ostrelViewController_->webViewController().webView().widget());
  if (previewWindowController_ && previewWindowController_->korvelViewController())
    serve(previewWindowController_->korvelViewController()->view());
}

void PDBaseDocument::holdEditorInput(bool held) {
  // Held means the web view stops taking input; releasing restores it.
  if (ostrelViewController_) ostrelViewController_->webViewController().webView().setTakesInput(!held);
}

void PDBaseDocument::startEditorPage() {
  auto project = projectPath();
  // The page starts at most once per editor page, and only with a project and a controller.
  if (editorPageStarted_ || !project || !ostrelViewController_) return;
  servePagePictures();
  // A server already up gives the page its addresses with its load.
  if (serverLocalUrl_) return serverDidStart(Url::parse(*serverLocalUrl_));
  editorPageStarted_ = true;
  holdEditorInput(false);  // a new page of the document's (after a revert too) takes edits
  // Before the server, images come only from the local folder. On another volume there is no image
  // base yet.
  auto loaded = ostrelViewController_->loadDocumentBeforeServer(editorImageBaseURL(std::nullopt), project->string());
  if (!loaded) RWLog("The editor did not load: " + loaded.error().description());
}

void PDBaseDocument::restartEditorPage() {
  // Held addresses are dropped with the flag, so a page about to be replaced never receives
  // addresses meant for the old one.
  if (!editorPageStarted_ || !ostrelViewController_) return;
  editorPageStarted_ = false;
  heldEditorAddresses_.reset();
  // The server may be up again first: it then loads the page itself, and the empty page's end
  // is never reported.
  std::weak_ptr<PDBaseDocument> weak = std::static_pointer_cast<PDBaseDocument>(shared_from_this());
  // Unloading is asynchronous; startEditorPage runs only after it completes, and only if the
  // document still exists.
  ostrelViewController_->unloadDocument([weak] {
    if (auto self = weak.lock()) self->startEditorPage();
  });
}

void PDBaseDocument::serverDidStart(const std::optional<Url>& url) {
  // The URL is recorded even when there is no project or controller to use it.
  if (!url) return;
  serverLocalUrl_ = url->absoluteString();
  auto project = projectPath();
  if (!project || !ostrelViewController_) return;
  std::optional<Url> documentURL;
  std::error_code ec;
  // A document address is given only when the design file exists; otherwise the page gets none.
  if (std::filesystem::exists(*project / KXDocumentArchive::relativePathForDocumentJSON, ec))
    documentURL = url->appendingPathComponent(KXDocumentArchive::relativePathForDocumentJSON);
  auto imageBaseURL = editorImageBaseURL(url);
  std::string serverKey = serverController_ ? serverController_->pageKey() : std::string();
  servePagePictures();
  // A page already loaded before the server gets the addresses held; a page not yet started is
  // loaded whole with them.
  if (editorPageStarted_) {
    heldEditorAddresses_ = EditorAddresses{documentURL, imageBaseURL, *url, serverKey};
    if (serverController_ && serverController_->state()) {
      deliverServerAddresses();
    } else {
      std::weak_ptr<PDBaseDocument> weak = std::static_pointer_cast<PDBaseDocument>(shared_from_this());
      // Each start bumps serverStarts_, so a timer from an earlier start sees a different count
      // and does nothing. For example, after two starts only the task carrying 2 delivers.
      MainQueue::asyncAfter(linkWait, [weak, start = ++serverStarts_] {
        auto self = weak.lock();
        if (self && self->serverStarts_ == start) self->deliverServerAddresses();
      });
    }
  } else {
    editorPageStarted_ = true;
    holdEditorInput(false);  // a new page of the document's (after a revert too) takes edits
    auto loaded = ostrelViewController_->loadDocument(documentURL, imageBaseURL, url, project->string(), serverKey);
    if (!loaded) RWLog("The editor did not load: " + loaded.error().description());
  }
  // The preview reloads in both branches, since its server address has changed.
  if (previewWindowController_) previewWindowController_->reload();
}

// Its port may be anyone's now: neither view trusts it any more, and the editor's next start
// waits for the next server.
void PDBaseDocument::serverDidStop() {
  // Addresses not yet delivered belong to the stopped server and must not reach the page.
  heldEditorAddresses_.reset();
  if (ostrelViewController_) ostrelViewController_->serverStopped();
  if (previewWindowController_ && previewWindowController_->korvelViewController())
    previewWindowController_->korvelViewController()->serverStopped();
}

void PDBaseDocument::deliverServerAddresses() {
  // Taking the value out means the state notice and the timer deliver at most once between them;
  // the later one finds nothing. During close, the addresses are still cleared.
  auto held = std::exchange(heldEditorAddresses_, std::nullopt);
  if (!held || !ostrelViewController_ || isClosing_) return;
  ostrelViewController_->setServerAddresses(held->document, held->imageBase, held->project, held->serverKey);
}

void PDBaseDocument::updateChangeCount(ChangeType change) { reportChangeCount(change); }

void PDBaseDocument::reportChangeCount(ChangeType change) {
  // The framework updates first, so isDocumentEdited already reflects this change when the server
  // is told.
  Document::updateChangeCount(change);
  if (serverController_) serverController_->setDocumentDirty(isDocumentEdited());
}

void PDBaseDocument::windowShouldClose() {
  std::weak_ptr<PDBaseDocument> weak = std::static_pointer_cast<PDBaseDocument>(shared_from_this());
  // canClose answers asynchronously; the document closes only on a yes and if it still exists.
  canClose([weak](bool shouldClose) {
    if (auto self = weak.lock(); self && shouldClose) self->close();
  });
}

void PDBaseDocument::close() {
  // keepAlive keeps the object valid through teardown, even if Document::close drops its last
  // outside owner.
  auto keepAlive = shared_from_this();
  Document::close();
  // Document::close runs on every call, but the teardown below runs only the first time.
  if (isClosing_) return;
  isClosing_ = true;
  // The frontmost remaining document comes forward in place of a window the person had; a document
  // that never showed one (a file that could not be read) leaves the screen as it was.
  if (window_ && window_->orderStamp() > 0) {
    auto ordered = DocumentController::orderedDocuments();
    if (!ordered.empty()) ordered.front()->showWindows();
  }
  // Observers and servers go before the window closes, so no callback reaches a half-closed
  // window.
  cleanup();
  if (window_) window_->close();
  // The window goes on a later turn: this close may run inside one of its signal handlers.
  std::shared_ptr<PDDocumentWindow> window(std::move(window_));
  // window_ is now null, so later calls that check it do nothing.
  MainQueue::async([window] {});
}

void PDBaseDocument::cleanup() {
  // Observers are released first, so no notification arrives while the rest is torn down.
  if (!RunLoop::isMainThread()) KORVEL_FATAL("PDBaseDocument::cleanup off the main thread");
  // exportPreviewCache creates the cache if it is missing, so this may build an empty cache just
  // to clear it.
  exportPreviewCache().clear();
  serverControllerStateUpdateObserver_.reset();
  userInfoObserver_.reset();
  editedObserver_.reset();
  intercomUnreadCountObserver_.reset();
  intercomLoadedObserver_.reset();
  if (previewWindowController_) {
    previewWindowController_->cleanup();
    previewWindowController_->close();
    previewWindowController_.reset();
  }
  if (services_) {
    services_->clear();
    services_.reset();
  }
  // The server is stopped before it is released; serverController() then returns null.
  if (serverController_) {
    serverController_->stop();
    serverController_.reset();
  }
}

void PDBaseDocument::reloadPreview() {
  if (previewWindowController_) previewWindowController_->reload();
}

void PDBaseDocument::togglePreviewFullscreen() {
  if (previewWindowController_) previewWindowController_->togglePreviewFullscreen();
}

namespace {
void trackInteraction(const std::string& element) {
  // Every title-bar action is reported with its element id under the same page tag.
  DocumentHooks::track("ui_interaction", {{"id", element}, {"page", "top-right-menu-bar"}});
}
}  // namespace

void PDBaseDocument::windowWillBeginSheet() {
  if (!window_ || !window_->intercomButton()) return;
  // The popover is hidden only when it hangs from this window's own button, not from another
  // document's.
  if (DocumentHooks::intercomCurrentButton() == window_->intercomButton()) DocumentHooks::hideIntercomPopover();
}

void PDBaseDocument::toggleIntercomPopover(void* button) {
  DocumentHooks::toggleIntercomPopover(button);
  trackInteraction("intercom");
}

void PDBaseDocument::showPreviewWindow() {
  if (previewWindowController_) previewWindowController_->show(true);
  trackInteraction("preview");
}

void PDBaseDocument::showLivePreview(GtkWidget* sender) {
  // The interaction is tracked even when there is no preview controller to act on.
  if (previewWindowController_ && sender)
    previewWindowController_->mirrorPopover.toggleVisible(sender);
  else if (previewWindowController_)
    previewWindowController_->toggleLivePreviewPopover();
  trackInteraction("live-preview");
}

void PDBaseDocument::addPackage(const std::string& name, bool isDevDependency) {
  if (serverController_) serverController_->addPackage(name, isDevDependency);
}

// The base class stores no data and returns no name; a derived class may override this.
std::optional<std::string> PDBaseDocument::ostrelDocumentDidReceiveImageData(const Data&) { return std::nullopt; }

std::optional<std::string> PDBaseDocument::ostrelDocumentDidReceiveAssetData(const Data&, const std::string&) {
  return std::nullopt;
}

void PDBaseDocument::ostrelDocumentDidRequestCopyImagesToPasteboard(const std::vector<std::string>& imageNames) {
  // Without a project there is no image folder, and nothing is copied.
  auto folder = ostrelImagePath();
  if (!folder) return;
  ImagesPasteboard::shared().writeImages(imageNames, *folder);
}

void PDBaseDocument::ostrelDocumentDidRequestCopyImagesFromPasteboard() {
  // The read images go to ostrelReadImagesFromPasteboard, which does nothing in the base class.
  ostrelReadImagesFromPasteboard(ImagesPasteboard::shared().readImages());
}

void PDBaseDocument::ostrelDocumentDidBecomeDirty() { ostrelViewController_->ostrelDocumentDidBecomeDirty(); }

void PDBaseDocument::ostrelServerStoreData(const nlohmann::json& value) {
  if (previewWindowController_) previewWindowController_->ostrelServerStoreData(value);
}

// The page names only the package; it is a regular dependency.
void PDBaseDocument::ostrelPackageAdd(const std::string& packageName) { addPackage(packageName, false); }

// Has no effect in the base class.
void PDBaseDocument::ostrelPackageUpdateKorvelLibrary() {}

void PDBaseDocument::ostrelPackageUpdateInfo() {
  if (serverController_) serverController_->updatePackageInfo();
}

void PDBaseDocument::openPreviewInspector() {
  if (previewWindowController_) previewWindowController_->showInspector();
}

void PDBaseDocument::openPreviewAndOrderFront(bool orderFront) {
  // orderFront brings the preview forward. Otherwise a hidden preview is placed behind the
  // document, and a visible one is left where it is.
  if (!previewWindowController_) return;
  if (orderFront)
    previewWindowController_->show(true);
  else if (!previewWindowController_->isVisible())
    previewWindowController_->orderBelowDocument();
}

ExportPreviewCache& PDBaseDocument::exportPreviewCache() {
  // Created on first use; cleanup clears it but keeps it.
  if (!exportPreviewCache_) exportPreviewCache_ = std::make_unique<ExportPreviewCache>();
  return *exportPreviewCache_;
}

// The base class ignores pasted images; subclasses that store images override this.
void PDBaseDocument::ostrelReadImagesFromPasteboard(const std::map<std::string, std::filesystem::path>&) {}
