#pragma once
// Where a hosted page may go. Links the user follows and forms the user sends to an origin the
// page does not trust open in the desktop's browser instead; WebKitGTK does not say which frame
// a navigation comes from, so the main frame is checked again when its load commits
// (mainFrameDecision). Only http, https and mailto addresses are ever handed to the desktop.

#include <optional>
#include <string>

#include "canvas/TrustedOrigins.h"
#include "platform/WebView.h"

namespace NavigationPolicy {

struct Decision {
  bool allow = true;
  std::optional<std::string> openExternally;
};

Decision decide(const WebView::NavigationAction& action, const TrustedOrigins& trusted, bool openLinksInSystemBrowser);
// A main-frame load that committed to `url`: undone when untrusted.
Decision mainFrameDecision(const std::string& url, const TrustedOrigins& trusted, bool openLinksInSystemBrowser);
// In a view whose main frame only its owner moves: a main-frame load the page started (its
// code, a refresh, a redirect, a link) never replaces it, but within `ownPages`, an origin whose
// pages are all the page's own (a prototype moving between its pages on its server). An address
// the view does not trust goes to the browser, as a page taken elsewhere by itself does elsewhere.
Decision pageMoveDecision(const std::string& url, const TrustedOrigins& trusted, bool openLinksInSystemBrowser,
                          const std::string& ownPages = {});
// The same view's page about to leave, asked as it goes (see WebView::decideLeaving): it goes only
// where its owner sends it. `askedURL` is the last navigation asked of the view, known to be the
// main frame's only when the view's own guard spoke (`byGuard`).
Decision leavingDecision(bool byOwner, bool byGuard, const std::string& askedURL, const TrustedOrigins& trusted,
                         bool openLinksInSystemBrowser, const std::string& ownPages = {});
// The same scheme, host and port; false where either is no address with a host.
bool sameOrigin(const std::string& a, const std::string& b);
// A request for a new window, which never gets one: the address to open, if any.
std::optional<std::string> newWindowDecision(const WebView::NavigationAction& action);

// http, https and mailto addresses, which the desktop may open for a page.
bool isOpenableExternally(const std::string& url);

}  // namespace NavigationPolicy
