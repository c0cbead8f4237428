/*
 * Runs the application object's lifecycle. Construction installs the sign-in provider for project
 * servers and starts analytics unless data collection is off. The launch handlers register
 * defaults, install engine files, build the menus and start a one-minute usage timer; the updater
 * and tracking are set up only when the user configuration notification arrives. Files and links
 * from outside are queued or routed by sign-in state, and menu items are validated, then
 * performed, along a fixed chain: hosted page, window, document, application, then controller.
 * Quitting and session end walk the documents one at a time through asynchronous callbacks, each
 * step starting the next, and alive_ guards callbacks that arrive after destruction.
 */
#include "app/PDApplication.h"

#include <nlohmann/json.hpp>

#include "account/LoginController.h"
#include "canvas/BackgroundPages.h"
#include "canvas/OstrelViewController.h"
#include "canvas/WebActionsWebView.h"
#include "document/DocumentController.h"
#include "document/DocumentHooks.h"
#include "document/PDBaseDocument.h"
#include "foundation/AppInfo.h"
#include "foundation/AppMenu.h"
#include "foundation/AppServices.h"
#include "foundation/EngineInstaller.h"
#include "foundation/Menu.h"
#include "foundation/SharedNames.h"
#include "foundation/WebActions.h"
#include "platform/AppBundleInfo.h"
#include "platform/ConfinedTool.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/RWLog.h"
#include "platform/Resources.h"
#include "platform/RunLoop.h"
#include "platform/Url.h"
#include "server/ServerController.h"
#include "telemetry/HardwareModel.h"
#include "telemetry/IntercomPopover.h"
#include "telemetry/KorvelTracking.h"
#include "telemetry/PDGoogleAnalytics.h"
#include "telemetry/RWSystemIdleTime.h"
#include "ui/AppAppearance.h"

namespace {

// Set by the constructor and cleared by the destructor only while it still points at that
// instance.
PDApplication* sharedApplication = nullptr;

// Index n maps to the nth field of MinuteCounters in handleMinuteInterval; reordering these would
// swap the stored counters.
constexpr const char* counterKeys[] = {"PDIntervalMinutesActive",     "PDIntervalMinutesActive10",
                                       "PDIntervalMinutesActive60",   "PDIntervalMinutesActiveIdle",
                                       "PDIntervalMinutesActiveCode", "PDIntervalMinutesActiveAutoCode"};

constexpr const char* siteBase = "https://www.korvel.example";
constexpr const char* schemePrefix = "korvel-x://";
constexpr const char* storePrefix = "korvel-x://store/package/";

// rfind starting at position 0 can only match at the start, so this is true exactly when text
// begins with prefix; an empty prefix always matches.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

bool isWebAction(const std::string& action) {
  if (action == WebActions::selector) return true;
  for (const auto& hybrid : WebActions::hybridActions())
    if (hybrid.nativeSelector == action) return true;
  return false;
}

// performClose: is in both this list and the document list; callers test this list first, so a
// close is validated through the window branch.
bool isWindowAction(const std::string& action) {
  return action == "performClose:" || action == "performMiniaturize:" || action == "performZoom:" ||
         action == "toolbarDocs:" || action == "performTextFinderAction:";
}

bool isDocumentAction(const std::string& action) {
  return action == "saveDocument:" || action == "saveDocumentAs:" || action == "duplicateDocument:" ||
         action == "revertDocumentToSaved:" || action == "performClose:" || action == "showLivePreview:";
}

// These stay disabled while the login controller is blocking.
bool isLoginGated(const std::string& action) {
  return action == "checkForUpdates:" || action == "logoutAction:" || action == "showWelcomeWindow:" ||
         action == "showCloudDashboard:";
}

// Shared by validation and performing: any action listed here is always enabled and opens its
// mapped page.
const std::pair<const char*, PDApplication::HelpPage> helpActions[] = {
    {"showHelpKorvel:", PDApplication::HelpPage::korvel},
    {"showHelpPreview:", PDApplication::HelpPage::preview},
    {"showHelpCommunity:", PDApplication::HelpPage::community},
    {"showHelpResources:", PDApplication::HelpPage::resources},
    {"showHelpUpdates:", PDApplication::HelpPage::updates},
};

}  // namespace

PDApplication* PDApplication::shared() { return sharedApplication; }

// The page a menu's editing items act on: the one the menus' delegate resolves (the editor of
// the window whose menu is in use), else the focused page.
static WebActions::WebView* menuWebView() {
  // The resolver may be empty, and either source may yield null; callers then fall back to the
  // editFocusedWidget hook.
  auto& resolver = WebActionsMenuDelegate::shared().targetResolver;
  return resolver ? resolver() : WebActions::WebView::focused();
}

// Programs here run from wherever their package put them; there is no applications folder to
// offer a move into.
void PFMoveToApplicationsFolderIfNecessary() {}

PDApplication::PDApplication(Hooks hooks) : hooks_(std::move(hooks)) {
  isFirstLaunch_ = false;
  // Registered before setUpMetrics runs, so shared() is valid from inside construction.
  sharedApplication = this;
  documentController_ = std::make_unique<DocumentController>();
  // Every project server starts with the sign-in of that moment.
  ServerController::setLoginProvider([] {
    auto& login = LoginController::shared();
    return ServerLogin{login.token(), login.userFullName()};
  });
  // Runs before setUpDefaults registers the file defaults, which is why dataCollectionDisabled
  // also checks the bundle directly rather than relying on registered fallbacks.
  setUpMetrics();
}

PDApplication::~PDApplication() {
  ServerController::setLoginProvider(nullptr);
  // The pointer is cleared only if it is still this instance, so an instance made later stays
  // shared.
  if (sharedApplication == this) sharedApplication = nullptr;
}

// Analytics follow the stored choice and the application's own information, read before
// anything is sent, so that an opted-out installation sends nothing even on its first launch.
bool PDApplication::dataCollectionDisabled(const Defaults& defaults) {
  return defaults.boolValue(UserDefaultsDataCollectionDisabledKey) || bundleDisablesDataCollection();
}

bool PDApplication::bundleDisablesDataCollection() {
  auto bundled = AppBundleInfo::main().string(UserDefaultsDataCollectionDisabledKey);
  // Only the exact strings "1" or "true" switch collection off; a missing value or any other
  // string leaves it on.
  return bundled && (*bundled == "1" || *bundled == "true");
}

void PDApplication::setUpMetrics() {
  auto& analytics = PDGoogleAnalytics::sharedInstance();
  // When opted out, runOnceForKey is never reached: isFirstLaunch_ stays false and the
  // first-launch key is not stored, so a later opt-in still counts a first launch.
  if (dataCollectionDisabled(Defaults::standard())) {
    analytics.setEnabled(false);
    RWLog("Data collection disabled");
    return;
  }
  analytics.configureWithSiteId(analyticsSiteId);
  analytics.trackEvent("interval|daily", 86400, 3600, nullptr);
  analytics.trackEvent("interval|weekly", 604800, 86400, nullptr);
  analytics.trackEvent("interval|monthly", 18144000, 604800, nullptr);
  analytics.trackEvent("interval.foreground|hour", 3600, 600,
                       [] { return PDGoogleAnalytics::sharedInstance().currentApplicationIsActive(); });
  analytics.trackEvent("app|start", nlohmann::json(0));
  // The block returns true, so the key is stored and the first-launch event fires at most once per
  // defaults store; applicationDidFinishLaunching reads isFirstLaunch_.
  runOnceForKey("firstlaunch", [this] {
    PDGoogleAnalytics::sharedInstance().trackEvent("app.launch.first", nlohmann::json(0));
    isFirstLaunch_ = true;
    return true;
  });
  analytics.trackEvent("app.launch", nlohmann::json(0));
}

void PDApplication::setUpDefaults() {
  auto& defaults = Defaults::standard();
  // A failure is only logged; launch goes on with whatever defaults were already registered.
  if (auto registered = defaults.registerDefaultsFromFile(Resources::path("DefaultPreferences", "json")); !registered)
    RWLog("Default preferences: " + registered.error().description());
  defaults.remove("NSCloseAlwaysConfirmsChanges");
  bool disabled = bundleDisablesDataCollection();
  // The bundle's opt-out is written as a stored value and flushed, so it persists even if a later
  // bundle no longer sets it.
  if (disabled) {
    defaults.setBool(UserDefaultsDataCollectionDisabledKey, true);
    (void)defaults.synchronize();
  }
  // This gives the key a fallback equal to the bundle setting for stores that never had it
  // written.
  defaults.registerDefaults(nlohmann::json{{UserDefaultsDataCollectionDisabledKey, disabled}});
}

void PDApplication::applicationWillFinishLaunching() {
  setUpDefaults();
  auto& defaults = Defaults::standard();
  // The logout handler is installed before the chooser runs, so choosing an environment can log
  // out and quit.
  if (AppInfo::isNightly() || AppInfo::isAlpha() || defaults.boolValue(UserDefaultsShowChooseStoreEnvironmentDialogKey)) {
    AppServices::shared().logoutHandler = [] { LoginController::shared().logoutAndQuit(false); };
    AppServices::shared().chooseEnvironment();
  }
  defaults.remove("ApplePersistenceIgnoreState");
  EngineInstaller::installLatestOstrel();
  EngineInstaller::installSketchPasteboard();
}

void PDApplication::applicationDidFinishLaunching() {
  if (hooks_.startCrashReporter) hooks_.startCrashReporter();
  // isFirstLaunch_ was set during construction by setUpMetrics.
  if (isFirstLaunch_) KorvelTracking::shared().track("launch_first", nlohmann::json::object());
  KorvelTracking::shared().track("launch", nlohmann::json::object());
  if (hooks_.registerWithLaunchServices) hooks_.registerWithLaunchServices();
  PFMoveToApplicationsFolderIfNecessary();
  setUpMenuItems();
  // Repeats every minuteInterval seconds (60); the member keeps the timer for the object's
  // lifetime.
  minuteIntervalTimer_ = Timer::scheduled(minuteInterval, true, [this] { handleMinuteInterval(); });
  RWSystemIdleTime::startTracking();
  // What confined tools of a killed run left in the temporary folder; it may be large.
  GlobalQueue::async([] {
    // Runs on a background queue; a count of zero logs nothing.
    if (auto removed = ConfinedTool::removeLeftovers())
      RWLog("Removed " + std::to_string(removed) + " folders that tools of ended runs left");
  });

  auto& login = LoginController::shared();
  // Registered before login.initialize(), so a notification posted by initialize itself is not
  // missed; being one-shot, the updater and tracking are set up once per run.
  userConfigObserver_ = NotificationCenter::defaultCenter().addOneShotObserver(
      UserConfigChangedNotification, &login, [this](const Notification&) {
        MainQueue::async([this] {
          setUpSparkle();
          // The messaging page is third-party and unseen until asked for: it waits for the editors.
          BackgroundPages::whenIdle([] { IntercomPopover::shared().load(); });
          identifyUserForKorvelTracker();
        });
      });
  login.initialize();
  // When signed in, the welcome window is only loaded here; it is shown later through
  // applicationShouldOpenUntitledFile or showWelcomeWindow.
  if (login.isLoggedIn())
    setUpWelcomeWindow();
  else
    login.showLoginWindow();
}

void PDApplication::setUpMenuItems() {
  AppMenu::initializeMainMenu();
  AppAppearance::setUpMainMenuItem();
  if (hooks_.setUpMenuBar) hooks_.setUpMenuBar();
}

void PDApplication::setUpWelcomeWindow() {
  if (auto* welcome = welcomeWindowController()) welcome->loadWindow();
}

void PDApplication::identifyUserForKorvelTracker() {
  if (auto id = LoginController::shared().userId()) KorvelTracking::shared().identify(*id, nlohmann::json::object());
}

void PDApplication::applicationWillResignActive() {
  NotificationCenter::defaultCenter().post(willResignActiveNotification);
}

bool PDApplication::applicationShouldOpenUntitledFile() {
  showWelcomeWindow();
  // Returning false means the toolkit never creates an untitled document.
  return false;
}

bool PDApplication::applicationShouldHandleReopen(bool) {
  // It returns false whether or not the welcome window was shown.
  if (documentController_->documents().empty()) showWelcomeWindow();
  return false;
}

void PDApplication::applicationWillTerminate() {
  // Set first, so showWelcomeWindow and terminate ignore any call from here on.
  isTerminating_ = true;
  // Documents still being read and copies being made are given up, and saves awaited: all of
  // them end before the process does.
  documentController_->stopOpenings();
  (void)Defaults::standard().synchronize();
  // Both terminateNext and quitNow come through here, so the ephemeral token is cleared on either
  // way out.
  LoginController::shared().clearEphemeralToken();
}

// --- Documents and links from outside ---

void PDApplication::openFiles(const std::vector<std::filesystem::path>& files) {
  if (!LoginController::shared().isLoggedIn()) {
    // They open once the person has signed in; the login window is on screen meanwhile.
    pendingFiles_.insert(pendingFiles_.end(), files.begin(), files.end());
    return;
  }
  // Drafts of the last session reopen before the given files, and only on the first call.
  reopenDraftsOnce();
  for (const auto& file : files) {
    // Each file is opened and displayed; only an error is used, and it is presented by the
    // controller.
    documentController_->openDocument(file, true, [this](std::shared_ptr<Document>, bool, std::optional<Error> error) {
      if (error) documentController_->presentError(*error);
    });
  }
}

void PDApplication::openPendingFiles() {
  auto& login = LoginController::shared();
  // The call does nothing when no files are queued or nobody is signed in.
  if (pendingFiles_.empty() || !login.isLoggedIn()) return;
  // The sign-in finishes while its window is still on screen; documents open once it has gone.
  if (!login.shouldOpenDocuments()) {
    // This polls every 0.1 s until the login controller allows documents; there is no limit on
    // retries.
    MainQueue::asyncAfter(0.1, [this] { openPendingFiles(); });
    return;
  }
  // The queue is emptied before opening; if the sign-in was lost meanwhile, openFiles queues the
  // files again.
  auto files = std::exchange(pendingFiles_, {});
  openFiles(files);
}

// Order matters: a store link also starts with schemePrefix, so it is tested first. A store link
// while signed out therefore falls through to resetToken, and a link equal to schemePrefix alone
// only activates.
PDApplication::URLEventRoute PDApplication::routeForURLEvent(const std::string& url, bool loggedIn) {
  if (loggedIn && startsWith(url, storePrefix)) return URLEventRoute::store;
  if (url == schemePrefix) return URLEventRoute::activate;
  if (startsWith(url, schemePrefix)) return URLEventRoute::resetToken;
  return URLEventRoute::ignore;
}

void PDApplication::handleURLEvent(const std::string& url) {
  auto& login = LoginController::shared();
  switch (routeForURLEvent(url, login.isLoggedIn())) {
    case URLEventRoute::store: {
      // The document whose window waits furthest back.
      auto ordered = DocumentController::orderedDocuments();
      // orderedDocuments ends with the window furthest back, and that document receives the store
      // view.
      std::shared_ptr<PDBaseDocument> document = ordered.empty() ? nullptr : ordered.back();
      if (!document) {
        // With no document open, a new one is made, and the controller's last document is taken as
        // the new one; if it is not a PDBaseDocument, nothing is shown.
        documentController_->newDocument();
        const auto& made = documentController_->documents();
        document = made.empty() ? nullptr : std::dynamic_pointer_cast<PDBaseDocument>(made.back());
        if (document) document->ostrelViewController().showStoreView(url);
        return;
      }
      document->ostrelViewController().showStoreView(url);
      document->showWindows();
      return;
    }
    case URLEventRoute::activate:
      if (hooks_.activate) hooks_.activate();
      return;
    case URLEventRoute::resetToken:
      login.resetTokenFromUrl(url);
      return;
    case URLEventRoute::ignore:
      return;
  }
}

bool PDApplication::isOpenableNotificationURL(const std::string& url) {
  auto parsed = Url::parse(url);
  // This needs a successful parse, an http or https scheme, and a non-empty host; a file: address
  // or one without a host is refused.
  return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https") && !parsed->host().empty();
}

void PDApplication::userNotificationDidActivate(const nlohmann::json& userInfo) {
  // A non-object payload, a missing "url", or a non-string "url" is ignored without logging.
  if (!userInfo.is_object()) return;
  auto it = userInfo.find("url");
  if (it == userInfo.end() || !it->is_string()) return;
  auto url = it->get<std::string>();
  if (!isOpenableNotificationURL(url)) {
    RWLog("Notification: not opening an address that is not http or https");
    return;
  }
  openURL(url);
}

// --- Menu commands ---

bool PDApplication::validateMenuItem(MenuItem& item) {
  const std::string action = item.action;
  // An item with no action is always disabled.
  if (action.empty()) return false;
  if (isWebAction(action)) {
    if (auto* view = menuWebView()) return view->validateUserInterfaceItem(item);
    // Without a hosted page, the hook validates (perform false); if the hook is missing, the item
    // is disabled.
    return hooks_.editFocusedWidget && hooks_.editFocusedWidget(action, false);
  }
  if (isWindowAction(action)) {
    // A key welcome window takes priority over any document.
    if (welcomeWindow_ && welcomeWindow_->isKeyWindow()) return welcomeWindow_->validateMenuItem(action);
    auto document = hooks_.keyDocument ? hooks_.keyDocument() : nullptr;
    if (!document) return false;
    // With a key document, miniaturize, zoom and close are enabled; toolbarDocs: and the text
    // finder are disabled here.
    if (action == "performMiniaturize:" || action == "performZoom:") return true;
    if (action == "performClose:") return true;
    return false;
  }
  if (isDocumentAction(action)) {
    auto document = hooks_.keyDocument ? hooks_.keyDocument() : nullptr;
    if (!document) return false;
    if (action == "revertDocumentToSaved:")
      return document->fileURL() && document->isDocumentEdited() && !document->isReverting();
    return true;
  }
  if (action == AppAppearance::toggleAction) return AppAppearance::shared().validateMenuItem(item);
  if (isLoginGated(action)) return !LoginController::shared().isBlocking();
  if (action == "newDocument:" || action == "openDocument:") return documentController_->validateUserInterfaceItem(action);
  if (action == "orderFrontStandardAboutPanel:" || action == "showSnippetsPath:" || action == "showCloudFeature:" ||
      action == "terminate:")
    return true;
  for (const auto& [name, page] : helpActions)
    if (action == name) return true;
  return false;
}

bool PDApplication::performMenuItem(MenuItem& item) {
  // Validation runs again, so a disabled item does nothing and returns false, and the branches
  // below see only enabled actions.
  if (!validateMenuItem(item)) return false;
  const std::string action = item.action;
  if (isWebAction(action)) {
    if (auto* view = menuWebView()) return view->perform(item);
    return hooks_.editFocusedWidget && hooks_.editFocusedWidget(action, true);
  }
  if (isWindowAction(action) && welcomeWindow_ && welcomeWindow_->isKeyWindow()) return welcomeWindow_->perform(action);
  // performClose: reaches the document's windowShouldClose; miniaturize and zoom are not document
  // actions, so they go to the windowAction hook.
  if (isWindowAction(action) || isDocumentAction(action)) {
    auto document = hooks_.keyDocument ? hooks_.keyDocument() : nullptr;
    if (!document) return false;
    if (action == "saveDocument:") document->saveDocument();
    else if (action == "saveDocumentAs:") document->saveDocumentAs();
    else if (action == "duplicateDocument:") document->duplicateDocument();
    else if (action == "revertDocumentToSaved:") document->revertDocumentToSaved();
    else if (action == "performClose:") document->windowShouldClose();
    else if (action == "showLivePreview:") document->showLivePreview(nullptr);
    else if (hooks_.windowAction) return hooks_.windowAction(action);
    return true;
  }
  // Each application action is reached only after validation passed for it.
  if (action == AppAppearance::toggleAction) AppAppearance::shared().toggleDarkAppearance();
  else if (action == "orderFrontStandardAboutPanel:") orderFrontStandardAboutPanel();
  else if (action == "checkForUpdates:") checkForUpdates();
  else if (action == "logoutAction:") logoutAction();
  else if (action == "showWelcomeWindow:") showWelcomeWindow();
  else if (action == "showSnippetsPath:") showSnippetsPath();
  else if (action == "showCloudFeature:") showCloudFeature();
  else if (action == "showCloudDashboard:") showCloudDashboard();
  else if (action == "terminate:") terminate();
  else if (action == "newDocument:") documentController_->newDocument();
  else if (action == "openDocument:") documentController_->openDocument();
  else {
    for (const auto& [name, page] : helpActions)
      if (action == name) {
        showHelp(page);
        return true;
      }
    return false;
  }
  return true;
}

void PDApplication::orderFrontStandardAboutPanel() {
  if (hooks_.showAboutWindow) hooks_.showAboutWindow();
}

void PDApplication::checkForUpdates() {
  // The updater hook may be empty or return null; either way nothing happens.
  if (auto* updater = hooks_.updater ? hooks_.updater() : nullptr) updater->checkForUpdates();
}

void PDApplication::logoutAction() { LoginController::shared().logoutAndQuit(true); }

void PDApplication::showWelcomeWindow() {
  // Ignored during a quit or while signed out.
  if (isTerminating_ || terminationInProgress_ || !LoginController::shared().isLoggedIn()) return;
  bool reopenedDrafts = reopenDraftsOnce();
  // Documents given before the sign-in come first; they are what the person asked for.
  if (!pendingFiles_.empty()) return openPendingFiles();
  // When drafts came back, their windows stand in for the welcome window.
  if (reopenedDrafts) return;
  if (auto* welcome = welcomeWindowController()) welcome->showWindow();
}

bool PDApplication::reopenDraftsOnce() {
  // exchange sets the flag and returns its old value, so every later call returns false. The first
  // call returns true only if at least one draft reopened.
  if (std::exchange(draftsReopened_, true)) return false;
  return documentController_->reopenAutosavedDrafts() > 0;
}

void PDApplication::closeWelcomeWindow() {
  if (welcomeWindow_) welcomeWindow_->close();
}

PDApplication::WelcomeWindow* PDApplication::welcomeWindowController() {
  // Made lazily; while the hook is empty this stays null on every call, and callers skip their
  // work.
  if (!welcomeWindow_ && hooks_.makeWelcomeWindow) welcomeWindow_ = hooks_.makeWelcomeWindow();
  return welcomeWindow_.get();
}

void PDApplication::showSnippetsPath() {
  auto info = AppInfo::current();
  auto path = info ? info->snippetsPath() : std::nullopt;
  if (!path) return;
  std::error_code ec;
  // The non-throwing overload puts any error in ec, and the folder hook is still called
  // afterwards.
  std::filesystem::create_directories(*path, ec);
  if (hooks_.openFolder) hooks_.openFolder(*path);
}

void PDApplication::showCloudFeature() {
  auto stored = Defaults::standard().string(UserDefaultsCloudLearnMoreURLKey);
  // A non-empty stored address overrides the built-in one.
  if (stored && !stored->empty()) return openURL(*stored);
  std::string builtIn = siteBase;
  openURL(builtIn.append("/cloud"));
}

std::string PDApplication::cloudDashboardURL(const std::string& base, const std::optional<std::string>& token) {
  auto parsed = Url::parse(base);
  // An unparsable base gives an empty string, and showCloudDashboard then opens nothing; without a
  // token, the parsed base is returned unchanged.
  if (!parsed) return {};
  if (!token) return parsed->absoluteString();
  return parsed->withQuery("token=" + Url::encodeQueryValue(*token)).absoluteString();
}

void PDApplication::showCloudDashboard() {
  auto url = cloudDashboardURL(AppServices::shared().cloudServerDashboardUrl(), LoginController::shared().token());
  if (!url.empty()) openURL(url);
}

std::string PDApplication::helpPageURL(HelpPage page) {
  // This default also covers values outside the listed enumerators.
  const char* path = "/docs";
  switch (page) {
    case HelpPage::korvel: path = "/docs"; break;
    case HelpPage::preview: path = "/docs/preview"; break;
    case HelpPage::community: path = "/community"; break;
    case HelpPage::resources: path = "/resources"; break;
    case HelpPage::updates: path = "/updates"; break;
  }
  return std::string(siteBase) + path + "?utm_source=korvel-app&utm_medium=link&utm_campaign=help";
}

void PDApplication::showHelp(HelpPage page) { openURL(helpPageURL(page)); }

void PDApplication::openURL(const std::string& url) {
  if (hooks_.openURL) hooks_.openURL(url);
}

// --- Termination ---

void PDApplication::terminate(std::function<void(bool)> done) {
  // Only one quit runs at a time; a request while one runs, or after termination began, is dropped
  // and its done is never called.
  if (terminationInProgress_ || isTerminating_) return;
  terminationInProgress_ = true;
  // A copy the person hasn't been shown is held while the quit asks its questions, not shown: it
  // would be asked about. It is shown if the person cancels the quit, and given up as the quit
  // stops what is under way (DocumentController::stopOpenings).
  documentController_->holdCopies();
  terminateNext(std::move(done));
}

// Documents close one after the other; a person who cancels one keeps the application running.
void PDApplication::terminateNext(std::function<void(bool)> done) {
  // The session's end took over: it keeps what is left without asking.
  if (sessionEnding_) return;
  // A live reference: each finished document leaves the list before the next step reads it.
  const auto& documents = documentController_->documents();
  if (documents.empty()) {
    applicationWillTerminate();
    if (done) done(true);
    if (hooks_.quit) hooks_.quit();
    return;
  }
  auto document = documents.front();
  // alive_ is freed with the object, so an answer arriving afterwards finds the weak pointer
  // expired; the captured shared_ptr keeps the document itself alive until it answers.
  document->canClose([this, alive = std::weak_ptr<bool>(alive_), document, done = std::move(done)](bool shouldClose) mutable {
    if (alive.expired() || sessionEnding_) return;
    if (!shouldClose) {
      // Reset so a later quit can start; keepCopies shows the copies that were held.
      terminationInProgress_ = false;
      documentController_->keepCopies();
      if (done) done(false);
      return;
    }
    document->close();
    // A document that refuses to leave the list must not hold the quit forever.
    if (!documentController_->documents().empty() && documentController_->documents().front() == document)
      documentController_->removeDocument(*document);
    terminateNext(std::move(done));
  });
}

void PDApplication::quitNow() {
  // Openings and copies under way are given up, and saves awaited, before the loop ends.
  applicationWillTerminate();
  if (hooks_.quit) hooks_.quit();
}

void PDApplication::endSession() {
  // isTerminating_ is set by applicationWillTerminate, so a quit that already reached its end also
  // refuses.
  if (isTerminating_ || sessionEnding_) {
    RWLog("Asked again to end; the quit under way goes on");
    return;
  }
  sessionEnding_ = true;
  // The menu's quit and the idle check leave it to this one.
  terminationInProgress_ = true;
  RWLog("The session ends: every document keeps its edits, then korvel quits");
  // Unlike terminate, which holds copies so they can come back on cancel, session end discards
  // them at once.
  documentController_->giveUpCopies();
  keepNextAtSessionEnd();
}

void PDApplication::keepNextAtSessionEnd() {
  const auto& documents = documentController_->documents();
  if (documents.empty()) return quitNow();
  auto document = documents.front();
  // The same alive_ guard as in terminateNext protects a save that finishes after destruction.
  document->saveForSessionEnd([this, alive = std::weak_ptr<bool>(alive_), document] {
    if (alive.expired()) return;
    // An untitled document's draft stays for the next start; any other closes as at a quit.
    if (!document->fileURL() && document->autosavedContentsFileURL())
      document->giveUp();
    else
      document->close();
    if (!documentController_->documents().empty() && documentController_->documents().front() == document)
      documentController_->removeDocument(*document);
    keepNextAtSessionEnd();
  });
}

void PDApplication::saveDocumentsAndTerminate() {
  if (terminationCancelled_) return;
  // The list is iterated over a copy, so saves that change the controller's list cannot disturb
  // the loop; untitled documents are left to terminate's questions.
  for (const auto& document : std::vector(documentController_->documents()))
    if (document->fileURL()) document->saveDocument();
  terminate([this](bool terminated) {
    // The person chose to stay: asking again every ten seconds would never let them.
    if (!terminated) terminationCancelled_ = true;
  });
  // Every 10 s the saves run again; while an earlier quit is still asking, terminate's guard turns
  // the new terminate call into a no-op.
  after(saveAndTerminateRetryDelay, [this] {
    if (!terminationCancelled_) saveDocumentsAndTerminate();
  });
}

void PDApplication::after(double seconds, std::function<void()> work) {
  // Tests set this hook; without it the work goes on the main queue.
  if (hooks_.after)
    hooks_.after(seconds, std::move(work));
  else
    MainQueue::asyncAfter(seconds, std::move(work));
}

void PDApplication::runOnceForKey(const std::string& key, const std::function<bool()>& block) {
  auto& defaults = Defaults::standard();
  std::string stored = "PDRunOnce." + key;
  // The flag is stored under "PDRunOnce." plus the key; a block returning false leaves it unset,
  // so the block runs again on the next call.
  if (defaults.boolValue(stored)) return;
  if (block()) defaults.setBool(stored, true);
}

std::string PDApplication::deviceModel() { return HardwareModel::name(); }

// --- Minute tick and updates ---

PDApplication::MinuteCounters PDApplication::nextMinute(MinuteCounters c, bool isActive, std::uint64_t secondsIdle) {
  // An inactive minute changes only the derived counters.
  if (isActive) {
    c.active += 1;
    // An active minute with 61 s or more of system idle also counts as idle.
    if (secondsIdle >= 61) c.activeIdle += 1;
  }
  // Each derived counter grows by at most one per tick while active/10 (or /60) exceeds it, so it
  // catches up a step a minute; for example active 25 and active10 1 give 2 now, then 3 next tick,
  // because 2.5 > 2.
  if (c.active > 10 && static_cast<double>(c.active) / 10.0 > static_cast<double>(c.active10)) c.active10 += 1;
  if (c.active > 60 && static_cast<double>(c.active) / 60.0 > static_cast<double>(c.active60)) c.active60 += 1;
  return c;
}

void PDApplication::handleMinuteInterval() {
  auto& defaults = Defaults::standard();
  nlohmann::json zeros = nlohmann::json::object();
  for (const char* key : counterKeys) zeros[key] = 0;
  // Zero fallbacks are registered on every tick, so keys never stored read as 0.
  defaults.registerDefaults(zeros);
  MinuteCounters c{defaults.integer(counterKeys[0]), defaults.integer(counterKeys[1]), defaults.integer(counterKeys[2]),
                   defaults.integer(counterKeys[3]), defaults.integer(counterKeys[4]), defaults.integer(counterKeys[5])};
  // An empty hook counts as inactive.
  bool active = hooks_.isActive && hooks_.isActive();
  c = nextMinute(c, active, RWSystemIdleTime::secondsIdle());
  defaults.setInteger(counterKeys[0], c.active);
  defaults.setInteger(counterKeys[1], c.active10);
  defaults.setInteger(counterKeys[2], c.active60);
  defaults.setInteger(counterKeys[3], c.activeIdle);
  // The two code counters are only read and written back unchanged here.
  defaults.setInteger(counterKeys[4], c.activeCode);
  defaults.setInteger(counterKeys[5], c.activeAutoCode);
}

PDApplication::UpdateSchedule PDApplication::updateSchedule(bool updatesDisabled,
                                                            std::optional<std::chrono::system_clock::time_point> lastCheck,
                                                            std::chrono::system_clock::time_point now) {
  UpdateSchedule schedule;
  // With updates disabled, automatic checks are off and only an information check runs, after 10
  // s.
  if (updatesDisabled) {
    schedule.automatic = false;
    schedule.informationCheckAfter = 10.0;
    return schedule;
  }
  schedule.automatic = true;
  // Never checked counts as long ago: the updater's own schedule checks.
  if (lastCheck) {
    double since = std::chrono::duration<double>(now - *lastCheck).count();
    // A check within updateCheckInterval (14400 s) schedules a background check after 60 s; for
    // example, one hour ago gives 3600 < 14400, so 60 s. An older check schedules nothing extra.
    if (since < updateCheckInterval) schedule.backgroundCheckAfter = 60.0;
  }
  return schedule;
}

void PDApplication::setUpSparkle() {
  bool disabled = LoginController::shared().updatesDisabled();
  Defaults::standard().remove("SUFeedURL");
  auto* updater = hooks_.updater ? hooks_.updater() : nullptr;
  if (!updater) return;
  auto schedule = updateSchedule(disabled, updater->lastUpdateCheckDate(), std::chrono::system_clock::now());
  if (!schedule.automatic) {
    updater->setAutomaticallyChecksForUpdates(false);
  } else {
    updater->setUpdateCheckInterval(updateCheckInterval);
    updater->setAutomaticallyChecksForUpdates(true);
  }
  // The updater is looked up again when the delay ends; if it is null then, the call is skipped.
  auto run = [this](double delay, void (Updater::*call)()) {
    after(delay, [this, call] {
      if (auto* u = hooks_.updater ? hooks_.updater() : nullptr) (u->*call)();
    });
  };
  // Each check is scheduled only when the schedule set its delay.
  if (schedule.informationCheckAfter) run(*schedule.informationCheckAfter, &Updater::checkForUpdateInformation);
  if (schedule.backgroundCheckAfter) run(*schedule.backgroundCheckAfter, &Updater::checkForUpdatesInBackground);
}
