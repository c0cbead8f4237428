/*
 * Decides whether the web view may follow a navigation and, when it refuses, whether the address
 * may go to the system browser instead; an empty Decision lets the navigation go on. decide checks
 * each request and refuses only links and form submissions, mainFrameDecision checks where the
 * main frame commits, and pageMoveDecision and leavingDecision judge a page moving away, keeping
 * moves within the page's own origin.
 */
#include "NavigationPolicy.h"

#include <glib.h>

namespace {

std::string schemeOf(const std::string& url) {
  // The scheme comes back newly allocated, or null when the address has none; it is lowercased so
  // "HTTPS" matches "https".
  char* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return "";
  std::string out = scheme;
  g_free(scheme);
  for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// Blank pages carry nothing of their own; frames use them as placeholders.
bool isInert(const std::string& url) { return url == "about:blank" || url == "about:srcdoc"; }

NavigationPolicy::Decision refuse(const std::string& url) {
  NavigationPolicy::Decision d;
  d.allow = false;
  if (NavigationPolicy::isOpenableExternally(url)) d.openExternally = url;
  return d;
}

}  // namespace

bool NavigationPolicy::isOpenableExternally(const std::string& url) {
  std::string scheme = schemeOf(url);
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return false;
  bool ok = scheme == "mailto" || (g_uri_get_host(uri) && *g_uri_get_host(uri));
  g_uri_unref(uri);
  return ok;
}

NavigationPolicy::Decision NavigationPolicy::decide(const WebView::NavigationAction& action,
                                                    const TrustedOrigins& trusted, bool openLinksInSystemBrowser) {
  // Without openLinksInSystemBrowser every navigation goes on, whatever its address.
  if (action.url.empty() || !openLinksInSystemBrowser) return {};
  if (isInert(action.url) || trusted.contains(action.url)) return {};
  bool byUser = action.type == WebView::NavigationType::linkActivated ||
                action.type == WebView::NavigationType::formSubmitted;
  if (byUser) return refuse(action.url);
  // Loads of embedded frames, scripts and redirects go on; a main frame is checked when it commits.
  return {};
}

NavigationPolicy::Decision NavigationPolicy::mainFrameDecision(const std::string& url, const TrustedOrigins& trusted,
                                                               bool openLinksInSystemBrowser) {
  if (url.empty() || !openLinksInSystemBrowser) return {};
  if (isInert(url) || trusted.contains(url)) return {};
  return refuse(url);
}

NavigationPolicy::Decision NavigationPolicy::pageMoveDecision(const std::string& url, const TrustedOrigins& trusted,
                                                              bool openLinksInSystemBrowser, const std::string& ownPages) {
  // Only moves within the page's own origin go on; every other address is refused, though it may
  // still open outside.
  if (!ownPages.empty() && sameOrigin(url, ownPages)) return {};
  NavigationPolicy::Decision d;
  d.allow = false;
  if (openLinksInSystemBrowser && !isInert(url) && !trusted.contains(url) && isOpenableExternally(url))
    d.openExternally = url;
  return d;
}

NavigationPolicy::Decision NavigationPolicy::leavingDecision(bool byOwner, bool byGuard, const std::string& askedURL,
                                                             const TrustedOrigins& trusted,
                                                             bool openLinksInSystemBrowser,
                                                             const std::string& ownPages) {
  // A move the owner asked for goes on; one neither the owner nor the guard asked for is refused
  // with nothing opened.
  if (byOwner) return {};
  if (!byGuard) {
    NavigationPolicy::Decision d;
    d.allow = false;
    return d;
  }
  // The asked address may be a frame's: where the main frame lands is checked again as it answers.
  return pageMoveDecision(askedURL, trusted, openLinksInSystemBrowser, ownPages);
}

bool NavigationPolicy::sameOrigin(const std::string& a, const std::string& b) {
  struct Origin {
    std::string scheme, host;
    int port = -1;
  };
  auto origin = [](const std::string& url) -> std::optional<Origin> {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return std::nullopt;
    std::optional<Origin> out;
    const char* host = g_uri_get_host(uri);
    // An address without a host, such as "about:" or "file:", has no origin, so it never matches
    // any address, itself included.
    if (host && *host) {
      out = Origin{schemeOf(url), host, g_uri_get_port(uri)};
      for (auto& c : out->host) c = static_cast<char>(g_ascii_tolower(c));
      if (out->port < 0) out->port = out->scheme == "https" ? 443 : out->scheme == "http" ? 80 : -1;
    }
    g_uri_unref(uri);
    return out;
  };
  auto x = origin(a), y = origin(b);
  return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

std::optional<std::string> NavigationPolicy::newWindowDecision(const WebView::NavigationAction& action) {
  // A new window never opens in the view: openable addresses go to the system browser, the rest
  // are dropped.
  if (isOpenableExternally(action.url)) return action.url;
  return std::nullopt;
}
