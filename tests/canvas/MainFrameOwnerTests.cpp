// A view whose main frame only its owner moves (the editor's, the preview's): whatever the page's
// own code asks, with or without input to the page first, the page on show stays or comes back,
// while the owner's loads and reloads go as before.

#include <gtest/gtest.h>

#include <fstream>

#include "CanvasTestSupport.h"
#include "platform/UrlOpener.h"
#include "support/BareListener.h"
#include "support/TestEnvironment.h"

using namespace canvastest;

namespace {

// What the view's hooks saw of the page's moves.
struct Moves {
  explicit Moves(WebView& v) : view(v) {
    hostsLeaving = view.decideLeaving;
    view.decideLeaving = [this](const WebView::Leaving& leaving) {
      auto decision = hostsLeaving(leaving);
      if (decision == WebView::PolicyDecision::cancel) ++keptFromLeaving;
      return decision;
    };
    hostsAnswer = view.decideMainFrameResponse;
    view.decideMainFrameResponse = [this](const std::string& uri, bool byPage) {
      auto decision = hostsAnswer(uri, byPage);
      if (byPage && decision == WebView::PolicyDecision::cancel) ++turnedAway;
      return decision;
    };
    hostsCommit = view.mainFrameCommitted;
    view.mainFrameCommitted = [this](const std::string& uri, bool byPage) {
      if (byPage) committedByPage.push_back(uri);
      hostsCommit(uri, byPage);
    };
  }
  ~Moves() {
    view.decideLeaving = hostsLeaving;
    view.decideMainFrameResponse = hostsAnswer;
    view.mainFrameCommitted = hostsCommit;
  }
  WebView& view;
  std::function<WebView::PolicyDecision(const WebView::Leaving&)> hostsLeaving;
  std::function<WebView::PolicyDecision(const std::string&, bool)> hostsAnswer;
  std::function<void(const std::string&, bool)> hostsCommit;
  int keptFromLeaving = 0;
  int turnedAway = 0;
  std::vector<std::string> committedByPage;
};

TEST(MainFrameOwner, ThePagesOwnMovesNeverReplaceItAndTheOwnersLoadsGo) {
  // `move` runs in the page's own timer, long after any input; with `input`, the owner's script
  // has reached the page first, as the editor's always has once it holds an edit.
  struct Case {
    const char* name;
    const char* move;
    bool input;
    bool keptAsItWas;  // else brought back afresh
  } cases[] = {
      {"location.replace to the same server", "location.replace('/files/other.html')", false, true},
      {"a reload", "location.reload()", false, true},
      {"a refresh of no delay", "var m = document.createElement('meta'); m.httpEquiv = 'refresh';"
                                " m.content = '0;url=/files/other.html'; document.head.appendChild(m)", false, true},
      {"about:blank", "location.href = 'about:blank'", false, false},
      {"location.replace after input", "location.replace('/files/other.html')", true, true},
      {"a reload after input", "location.reload()", true, true},
      {"about:blank after input", "location.href = 'about:blank'", true, true},
      {"location.replace('about:blank') after input", "location.replace('about:blank')", true, true},
  };
  initGtk();
  std::vector<std::string> opened;
  UrlOpener::setHandler([&](const std::string& url) { opened.push_back(url); });
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = testenv::freshFolder("owner-moves-" + std::to_string(++round));
    std::ofstream(folder / "other.html") << "<!DOCTYPE html><p>other</p>";
    // The page counts its loads in its session; `go` is set by the owner or by the page itself.
    std::ofstream(folder / "start.html")
        << "<!DOCTYPE html><p>start</p><script>sessionStorage.loads = (+sessionStorage.loads || 0) + 1;"
           "window.marker = Math.random();"
           "var t = setInterval(function () { if (window.go || " << (c.input ? "false" : "sessionStorage.loads === '1'")
        << ") { clearInterval(t); " << c.move << "; } }, 50);</script>";
    BareListener server;
    ASSERT_TRUE(server.start(folder.string()));
    auto controller = WebViewController::create(false);
    controller->keepMainFrameToOwner();
    OffscreenWindow window(controller->webView().widget(), 400, 300);
    auto& view = controller->webView();
    const std::string start = server.address() + "/files/start.html";
    bool loaded = false;
    controller->loadURL(start, [&] { loaded = true; });
    ASSERT_TRUE(waitFor([&] { return loaded; }));
    Moves moves(view);
    std::optional<nlohmann::json> marker;
    if (c.input) {
      marker = evaluate(view, "window.marker");
      evaluate(view, "window.go = true; true");
    }
    if (c.keptAsItWas) {
      ASSERT_TRUE(waitFor([&] { return moves.keptFromLeaving + moves.turnedAway > 0; }, 60));
      EXPECT_EQ(view.committedURI(), start);
      EXPECT_EQ(evaluate(view, "sessionStorage.loads"), nlohmann::json("1")) << "the page was never loaded again";
      if (marker) {
        EXPECT_EQ(evaluate(view, "window.marker"), marker);
      }
      EXPECT_TRUE(moves.committedByPage.empty());
    } else {
      ASSERT_TRUE(waitFor([&] { return !moves.committedByPage.empty(); }, 60));
      EXPECT_TRUE(waitFor([&] {
        return view.committedURI() == start && guitest::read(view, "document.readyState") == nlohmann::json("complete");
      }, 60)) << view.committedURI();
    }
    // Held as it left, the move asked nothing; without input it is turned away at its answer.
    if (c.input) EXPECT_FALSE(server.got("/files/other.html"));

    // The owner's own reload and load go.
    auto before = evaluate(view, "sessionStorage.loads");
    ASSERT_TRUE(before && before->is_string());
    view.reload();
    ASSERT_TRUE(waitFor([&] { return guitest::read(view, "sessionStorage.loads") != before; }, 60));
    controller->loadURL(server.address() + "/files/other.html");
    EXPECT_TRUE(waitFor([&] { return view.committedURI() == server.address() + "/files/other.html"; }, 60))
        << view.committedURI();
  }
  UrlOpener::setHandler(nullptr);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
