// Where hosted pages may go, and which pages may talk to the host.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "canvas/NavigationPolicy.h"

namespace {

// Builds a link click carrying a user gesture, the kind of navigation the policy treats as the
// person's own; every other field keeps its default.
WebView::NavigationAction link(std::string url) {
  WebView::NavigationAction a;
  a.url = std::move(url);
  a.type = WebView::NavigationType::linkActivated;
  a.userGesture = true;
  return a;
}

// The trust every test checks against: one folder for file addresses and two web origins, the http
// one with an explicit port and the https one with none.
TrustedOrigins editorOrigins() {
  TrustedOrigins t;
  t.addFolder("/home/u/.local/share/Korvel/Ostrel");
  t.addOrigin("http://127.0.0.1:3000/");
  t.addOrigin("https://store.korvel.io");
  return t;
}

TEST(TrustedOrigins, MatchesHostsExactly) {
  auto t = editorOrigins();
  // A path below the origin matches, since only scheme, host and port are compared, not the whole
  // address.
  EXPECT_TRUE(t.contains("http://127.0.0.1:3000/preview/index.html"));
  // Another account may listen on [::1] at the port the server holds on 127.0.0.1, and
  // "localhost" may name that address.
  EXPECT_FALSE(t.contains("http://localhost:3000/x"));
  EXPECT_FALSE(t.contains("http://[::1]:3000/x"));
  // A different port fails here, and a different scheme on the same host and port fails too:
  // scheme and port must agree as well as the host.
  EXPECT_FALSE(t.contains("http://127.0.0.1:3001/x"));
  // Hosts that merely begin or end with a trusted name are other hosts and fail.
  EXPECT_FALSE(t.contains("http://localhost.evil.com:3000/"));
  EXPECT_FALSE(t.contains("http://evil-localhost:3000/"));
  EXPECT_FALSE(t.contains("http://127.0.0.1.evil.com:3000/"));
  EXPECT_FALSE(t.contains("https://127.0.0.1:3000/"));
  // Host case and the default port 443 are set aside, so this upper-case host with an explicit 443
  // matches the origin that was added without a port.
  EXPECT_TRUE(t.contains("https://STORE.korvel.io:443/p"));
  EXPECT_FALSE(t.contains("https://store.korvel.io.evil.com/"));
}

TEST(TrustedOrigins, TrustsFilesInsideTheFoldersOnly) {
  auto t = editorOrigins();
  // The fragment, even with encoded characters, plays no part; only the decoded path must lie
  // under the folder.
  EXPECT_TRUE(t.contains("file:///home/u/.local/share/Korvel/Ostrel/index.html#%23&%23"));
  EXPECT_TRUE(t.contains("file:///home/u/.local/share/Korvel/Ostrel/js/app.js"));
  // A .. segment that climbs out fails, as does a sibling folder whose name only starts with the
  // folder's name.
  EXPECT_FALSE(t.contains("file:///home/u/.local/share/Korvel/Ostrel/../secrets.html"));
  EXPECT_FALSE(t.contains("file:///home/u/.local/share/Korvel/OstrelEvil/index.html"));
  EXPECT_FALSE(t.contains("file:///tmp/index.html"));
  // Addresses that are not file addresses, and the empty string, are never inside a folder.
  EXPECT_FALSE(t.contains("about:blank"));
  EXPECT_FALSE(t.contains(""));
}

// The one rule for a file address, which the page's own check follows too.
TEST(TrustedOrigins, ReadsAFileAddressAsThePageDoes) {
  // Each address comes with the path filePath must give, or nullopt where it must refuse the
  // address.
  struct Case {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///a/b.html", "/a/b.html"},
      {"file:///a/b%20c.html?q=1#f", "/a/b c.html"},
      {"file:///a/%C3%A9.html", "/a/\xC3\xA9.html"},
      {"file:///a/x%2F..%2F..%2Fetc/page.html", std::nullopt},
      {"file:///a/x%2f..%2f..%2fetc/page.html", std::nullopt},
      {"file:///a/x%00.html", std::nullopt},
      // Dot segments, plain or encoded, are resolved as the engine resolves them.
      {"file:///a/./b.html", "/a/b.html"},
      {"file:///a/%2E/b.html", "/a/b.html"},
      {"file:///a/%2E%2E/b.html", "/b.html"},
      {"file:///a/%FF.html", std::nullopt},
      {"file:///a/%zz.html", std::nullopt},
      {"file://elsewhere/a/b.html", std::nullopt},
      {"http://127.0.0.1/a/b.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TrustedOrigins::filePath(c.url), c.path) << c.url;
  auto t = editorOrigins();
  // Because filePath refuses encoded slashes, contains refuses this climb rather than reading it
  // as one odd file name inside the folder.
  EXPECT_FALSE(t.contains("file:///home/u/.local/share/Korvel/Ostrel/x%2F..%2F..%2F..%2Fsecrets.html"));
  EXPECT_FALSE(t.contains("file://elsewhere/home/u/.local/share/Korvel/Ostrel/index.html"));
}

TEST(NavigationPolicy, UserLinksToOtherOriginsOpenInTheBrowser) {
  auto t = editorOrigins();
  // With the third argument true, a link leaving the trusted origins is refused in the view and
  // handed out to open externally.
  auto d = NavigationPolicy::decide(link("https://example.com/docs"), t, true);
  EXPECT_FALSE(d.allow);
  EXPECT_EQ(d.openExternally, "https://example.com/docs");
  EXPECT_TRUE(NavigationPolicy::decide(link("http://127.0.0.1:3000/page"), t, true).allow);
  EXPECT_EQ(NavigationPolicy::decide(link("http://localhost:3000/page"), t, true).openExternally,
            "http://localhost:3000/page");
  // With the third argument false, the same link to another origin simply goes ahead.
  EXPECT_TRUE(NavigationPolicy::decide(link("https://example.com/docs"), t, false).allow);
}

TEST(NavigationPolicy, OnlyWebAndMailAddressesReachTheDesktop) {
  auto t = editorOrigins();
  // Refused and not handed out either: file, script, share and custom schemes are not web or mail
  // addresses.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "korvel-x://store/x"}) {
    auto d = NavigationPolicy::decide(link(url), t, true);
    EXPECT_FALSE(d.allow) << url;
    EXPECT_EQ(d.openExternally, std::nullopt) << url;
  }
  EXPECT_TRUE(NavigationPolicy::isOpenableExternally("mailto:help@korvel.io"));
  EXPECT_TRUE(NavigationPolicy::isOpenableExternally("HTTPS://korvel.io"));
  // Scheme case is ignored, but a web scheme with no host is not openable.
  EXPECT_FALSE(NavigationPolicy::isOpenableExternally("http://"));
}

TEST(NavigationPolicy, FrameLoadsGoOnAndTheMainFrameIsCheckedWhenItStarts) {
  auto t = editorOrigins();
  // A navigation of no set type goes ahead whatever its address; the main frame is judged apart,
  // by mainFrameDecision, when its load starts.
  WebView::NavigationAction frameLoad;
  frameLoad.url = "https://www.youtube-nocookie.com/embed/x";
  EXPECT_TRUE(NavigationPolicy::decide(frameLoad, t, true).allow);
  auto main = NavigationPolicy::mainFrameDecision("https://evil.example/phish", t, true);
  EXPECT_FALSE(main.allow);
  EXPECT_EQ(main.openExternally, "https://evil.example/phish");
  // about:blank passes the main-frame check, though contains rejects it.
  EXPECT_TRUE(NavigationPolicy::mainFrameDecision("about:blank", t, true).allow);
  EXPECT_TRUE(NavigationPolicy::mainFrameDecision("http://127.0.0.1:3000/", t, true).allow);
}

TEST(NavigationPolicy, ThePageMovesTheMainFrameNowhereWhereOnlyItsOwnerDoes) {
  auto t = editorOrigins();
  struct Case {
    const char* url;
    std::optional<std::string> opened;
  } cases[] = {
      {"http://127.0.0.1:3000/other", std::nullopt},
      {"https://store.korvel.io/", std::nullopt},
      {"about:blank", std::nullopt},
      {"file:///home/u/.local/share/Korvel/Ostrel/index.html", std::nullopt},
      {"http://localhost:3000/x", "http://localhost:3000/x"},
      {"http://[::1]:3000/x", "http://[::1]:3000/x"},
      {"https://evil.example/", "https://evil.example/"},
      {"file:///etc/passwd", std::nullopt},
  };
  // pageMoveDecision never allows the move; it only settles whether the refused address is handed
  // out: untrusted web addresses go out, while trusted ones and non-web ones stay.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto moved = NavigationPolicy::pageMoveDecision(c.url, t, true);
    EXPECT_FALSE(moved.allow);
    EXPECT_EQ(moved.openExternally, c.opened);
    // With the third argument false, nothing is handed out at all.
    EXPECT_EQ(NavigationPolicy::pageMoveDecision(c.url, t, false).openExternally, std::nullopt);
    // Held by the view's own guard: the address asked is the main frame's.
    auto left = NavigationPolicy::leavingDecision(false, true, c.url, t, true);
    EXPECT_FALSE(left.allow);
    EXPECT_EQ(left.openExternally, c.opened);
    // Held by another listener, maybe a frame's: kept, and its address goes nowhere.
    auto other = NavigationPolicy::leavingDecision(false, false, c.url, t, true);
    EXPECT_FALSE(other.allow);
    EXPECT_EQ(other.openExternally, std::nullopt);
    // The owner's own move goes.
    EXPECT_TRUE(NavigationPolicy::leavingDecision(true, true, c.url, t, true).allow);
  }
}

// The preview's prototype moves between its own pages on its server, and nowhere else.
TEST(NavigationPolicy, ThePageMovesWithinItsOwnOriginAlone) {
  // own is the preview's server origin; given as the last argument, it lets page moves within
  // exactly that origin through.
  auto t = editorOrigins();
  const std::string own = "http://127.0.0.1:3000/";
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:3000/code/page2.html", true},
      {"http://127.0.0.1:3000/code/page2.html?by=code#top", true},
      {"HTTP://127.0.0.1:3000/", true},
      {"http://127.0.0.1:80/", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:3001/", false},
      {"https://127.0.0.1:3000/", false},
      {"ws://127.0.0.1:3000/", false},
      {"http://localhost:3000/", false},
      {"http://[::1]:3000/", false},
      {"http://127.0.0.2:3000/", false},
      {"http://user@127.0.0.1:3000@evil.example/", false},
      {"javascript:'http://127.0.0.1:3000/'", false},
      {"about:blank", false},
      {"", false},
  };
  // Scheme, host and port must all equal own's, so another port, scheme, loopback name or address
  // fails, and with user info the host after the last @ is the one that counts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(NavigationPolicy::pageMoveDecision(c.url, t, true, own).allow, c.allowed);
    EXPECT_EQ(NavigationPolicy::leavingDecision(false, true, c.url, t, true, own).allow, c.allowed);
    // Another listener's hold, maybe a frame's, is kept wherever it leads.
    EXPECT_FALSE(NavigationPolicy::leavingDecision(false, false, c.url, t, true, own).allow);
    // Without own, each page move is refused, even one to the server's own pages.
    EXPECT_FALSE(NavigationPolicy::pageMoveDecision(c.url, t, true).allow);
  }
  // Default ports are filled in and host case ignored, so http with no port equals :80 and https
  // with none equals :443.
  EXPECT_TRUE(NavigationPolicy::sameOrigin("http://127.0.0.1/", "http://127.0.0.1:80/x"));
  EXPECT_TRUE(NavigationPolicy::sameOrigin("https://Example.org/", "https://example.org:443/"));
}

// newWindowDecision gives only an address to hand out, never a window; a relative or file address
// gives nothing.
TEST(NavigationPolicy, NewWindowsNeverOpenAndOnlyWebAddressesGoToTheBrowser) {
  EXPECT_EQ(NavigationPolicy::newWindowDecision(link("https://korvel.io/help")), "https://korvel.io/help");
  EXPECT_EQ(NavigationPolicy::newWindowDecision(link("docs/page.html")), std::nullopt);
  EXPECT_EQ(NavigationPolicy::newWindowDecision(link("file:///tmp/a.html")), std::nullopt);
}

}  // namespace
