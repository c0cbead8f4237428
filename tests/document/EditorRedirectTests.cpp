// The project's code taking the editor page elsewhere (location.replace, a refresh of no delay):
// the address goes to the browser and the editor stays as it was, with the edits it held, which
// the next save writes. So too where the code moves it to an address korvel trusts (its own
// server, the store), to a blank page or to itself again, or to where another account listens.
#include <gtest/gtest.h>

#include <fstream>

#include "DocumentTestSupport.h"
#include "canvas/OstrelViewController.h"
#include "document/DocumentController.h"
#include "document/KXDocument.h"
#include "foundation/AppServices.h"
#include "platform/Document.h"
#include "platform/UrlOpener.h"
#include "support/BareListener.h"
#include "support/PrivateDesktop.h"
#include "support/WidgetLink.h"

using namespace doctests;

namespace {

class EditorRedirect : public ControllerTest {
 protected:
  // The person's clicks need a display of the test's own.
  static void SetUpTestSuite() { desktop = testenv::PrivateDesktop::startOrTell(); }
  static inline bool desktop = false;
  void SetUp() override {
    ControllerTest::SetUp();
    UrlOpener::setHandler([this](const std::string& url) { opened.push_back(url); });
  }
  void TearDown() override {
    ControllerTest::TearDown();
    UrlOpener::setHandler(nullptr);
  }
  bool pageSays(KXDocument& document, const std::string& expression) {
    auto answer = evaluate(document, expression);
    return answer && answer->is_boolean() && answer->get<bool>();
  }
  // A project whose built script, run in the editor page, can move the page as a project's code
  // may: window.moveAway(script).
  std::filesystem::path movingProject(const std::string& name) {
    auto source = dir / ("source-" + name);
    writeProject(source, "Home");
    std::filesystem::create_directories(source / "build");
    std::ofstream(source / "build" / "index.js")
        << "window.moveAway = function (script) { window.builtScriptMoved = true; eval(script); };\n";
    auto zip = dir / (name + ".korvelx");
    makeZip(source, zip);
    return zip;
  }
  // Two edits, which live only in the page until a save.
  bool editTwice(KXDocument& document) {
    return editPage(document, "Renamed") &&
           pageSays(document, "typeof window.OstrelStandIn.addLayer('text') === 'string'") &&
           pageSays(document, "(window.keptDocument = true)");
  }
  // `zip` opened, its editor holding the design, and edited twice; none when a step failed.
  std::shared_ptr<KXDocument> openEditedTwice(const std::filesystem::path& zip) {
    auto document = openWith(*controller, zip);
    if (!document || !waitForEditor(*document) ||
        !waitFor([&] { return document->ostrelViewController().holdsDocumentDesign(); }, 60) || !editTwice(*document))
      return nullptr;
    return document;
  }
  std::vector<std::string> opened;
};

TEST_F(EditorRedirect, APageTakenElsewhereByItsCodeKeepsItsEditsAndSavesThem) {
  BareListener elsewhere;
  ASSERT_TRUE(elsewhere.start());
  struct Case {
    const char* name;
    std::string redirect;  // the page's code; "ADDRESS" is the foreign address
  } cases[] = {
      {"location.replace", "location.replace('ADDRESS')"},
      {"a refresh of no delay", "var m = document.createElement('meta'); m.httpEquiv = 'refresh';"
                                " m.content = '0;url=ADDRESS'; document.head.appendChild(m)"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    writeProject(dir / ("source-" + std::to_string(round)), "Home");
    auto zip = dir / ("Redirect-" + std::to_string(round) + ".korvelx");
    makeZip(dir / ("source-" + std::to_string(round)), zip);
    auto document = openWith(*controller, zip);
    ASSERT_TRUE(document);
    ASSERT_TRUE(waitForEditor(*document));
    ASSERT_TRUE(waitFor([&] { return document->ostrelViewController().holdsDocumentDesign(); }, 60));
    // Two edits, which live only in the page until a save.
    ASSERT_TRUE(editPage(*document, "Renamed"));
    ASSERT_TRUE(pageSays(*document, "typeof window.OstrelStandIn.addLayer('text') === 'string'"));
    ASSERT_TRUE(pageSays(*document, "(window.keptDocument = true)"));
    opened.clear();

    std::string address = elsewhere.address() + "/elsewhere-" + std::to_string(round);
    std::string script = c.redirect;
    script.replace(script.find("ADDRESS"), 7, address);
    evaluate(*document, script + "; true");
    ASSERT_TRUE(waitFor([&] { return !opened.empty(); }, 60)) << "the address goes to the browser";
    EXPECT_EQ(opened, std::vector<std::string>{address});
    // The page on show is the one that was: its edits and all it held are there.
    EXPECT_TRUE(waitFor([&] { return pageSays(*document, "window.keptDocument === true"); }, 60))
        << document->ostrelViewController().webViewController().webView().committedURI();
    EXPECT_TRUE(document->ostrelViewController().isDocumentReady());
    EXPECT_TRUE(document->isDocumentEdited());

    expectRenamedWithTextSaved(*document, zip);
    document->close();
  }
}

TEST_F(EditorRedirect, APageMovedByItsCodeWhereKorvelTrustsOrNowhereKeepsItsEditsAndSavesThem) {
  BareListener elsewhere;
  ASSERT_TRUE(elsewhere.start());
  struct Case {
    const char* name;
    std::string move;  // "SERVER" is the project server's address, "STORE" the store's
  } cases[] = {
      {"location.replace to another path of the server", "location.replace('SERVER/other/path')"},
      {"a redirect landing there", "location.href = '" + elsewhere.address() + "/redirect?to=SERVER/landed'"},
      {"the store's address", "location.href = 'STORE'"},
      {"about:blank", "location.href = 'about:blank'"},
      {"location.replace('about:blank')", "location.replace('about:blank')"},
      {"location.reload()", "location.reload()"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto zip = movingProject("Moved-" + std::to_string(++round));
    auto document = openEditedTwice(zip);
    ASSERT_TRUE(document);
    auto& view = document->ostrelViewController().webViewController().webView();
    const std::string shown = view.committedURI();
    auto server = document->serverURL();
    ASSERT_TRUE(server);
    std::string base = server->absoluteString();
    if (!base.empty() && base.back() == '/') base.pop_back();
    std::string move = c.move;
    if (auto at = move.find("SERVER"); at != std::string::npos) move.replace(at, 6, base);
    if (auto at = move.find("STORE"); at != std::string::npos)
      move.replace(at, 5, AppServices::shared().currentEndpoints().storeURL.absoluteString());
    int kept = 0;
    auto hostsLeaving = view.decideLeaving;
    view.decideLeaving = [&](const WebView::Leaving& leaving) {
      auto decision = hostsLeaving(leaving);
      kept += decision == WebView::PolicyDecision::cancel;
      return decision;
    };
    opened.clear();
    ASSERT_TRUE(pageSays(*document, "window.moveAway(" + nlohmann::json(move).dump() + "), window.builtScriptMoved"));
    ASSERT_TRUE(waitFor([&] { return kept > 0; }, 60)) << "the page never asked to leave";
    view.decideLeaving = hostsLeaving;
    EXPECT_EQ(view.committedURI(), shown);
    EXPECT_TRUE(pageSays(*document, "window.keptDocument === true"));
    EXPECT_TRUE(document->ostrelViewController().isDocumentReady());
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(elsewhere.got("/redirect"));
    expectRenamedWithTextSaved(*document, zip);
    EXPECT_FALSE(document->isDocumentEdited());
    // Only a foreign address goes to the browser.
    if (move.find(elsewhere.address()) != std::string::npos)
      EXPECT_EQ(opened, std::vector<std::string>{elsewhere.address() + "/redirect?to=" + base + "/landed"});
    else
      EXPECT_TRUE(opened.empty());
    document->close();
  }
}

// A javascript: address would replace the page with the script's text, and the edits with it: the
// page refuses it, stays with its edits, and the save writes them.
TEST_F(EditorRedirect, AJavascriptAddressLeavesTheEditorWithItsEdits) {
  const char* cases[] = {
      "location.href = \"javascript:'replaced'\"",
      "location.replace(\"javascript:'replaced'\")",
      "window.open(\"javascript:'replaced'\", '_self')",
  };
  int round = 0;
  for (const auto* move : cases) {
    SCOPED_TRACE(move);
    auto zip = movingProject("Javascript-" + std::to_string(++round));
    auto document = openEditedTwice(zip);
    ASSERT_TRUE(document);
    ASSERT_TRUE(pageSays(*document, "document.addEventListener('securitypolicyviolation', function (e) {"
                                    " window.refusedAddress = e.blockedURI; }), true"));
    ASSERT_TRUE(pageSays(*document, "window.moveAway(" + nlohmann::json(move).dump() + "), window.builtScriptMoved"));
    // Refused, or else replaced: the replacement holds none of the page's own.
    ASSERT_TRUE(waitFor([&] {
      auto refused = evaluate(*document, "window.refusedAddress || (window.keptDocument ? '' : 'replaced')");
      return refused && refused->is_string() && !refused->get<std::string>().empty();
    }, 60));
    EXPECT_TRUE(pageSays(*document, "window.keptDocument === true && !!window.OstrelStandIn"));
    EXPECT_TRUE(document->ostrelViewController().isDocumentReady());
    EXPECT_TRUE(document->isDocumentEdited());
    expectRenamedWithTextSaved(*document, zip);
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_TRUE(opened.empty());
    document->close();
  }
}

// Another account listening on [::1] at the port the project server holds on 127.0.0.1: neither
// the person's click on a frame's link to it nor the project's code naming its server "localhost"
// takes the editor there, and nothing reaches it.
TEST_F(EditorRedirect, ThePortOnTheOtherLoopbackAddressIsNotTheServer) {
  if (!desktop) GTEST_SKIP() << "needs Xvfb and openbox";
  auto zip = movingProject("Loopback");
  auto document = openEditedTwice(zip);
  ASSERT_TRUE(document);
  auto server = document->serverURL();
  ASSERT_TRUE(server && server->port() > 0);
  BareListener other;
  ASSERT_TRUE(other.start({}, server->port(), "::1"));
  const std::string port = std::to_string(server->port());

  // A widget of another origin whose link, as the person clicks it, targets the whole window.
  auto folder = dir / "widget";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "widget.html") << widgetLinkingTo("http://[::1]:" + port + "/x?from=link");
  BareListener widget;
  ASSERT_TRUE(widget.start(folder.string()));
  auto& view = document->ostrelViewController().webViewController().webView();
  const std::string shown = view.committedURI();
  ASSERT_TRUE(pageSays(*document, widgetInsertion(widget.address() + "/files/widget.html")));
  ASSERT_TRUE(waitFor([&] { return pageSays(*document, "window.widgetLoaded === true"); }, 60));
  clickWidget(view.widget());
  const std::string linked = "http://[::1]:" + port + "/x?from=link";
  ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }, 60)) << "the link never went to the browser";
  EXPECT_EQ(opened[0], linked);

  // The project's code naming its server "localhost".
  const std::string named = "http://localhost:" + port + "/x?from=code";
  ASSERT_TRUE(pageSays(*document, "window.moveAway(\"location.href = '" + named + "'\"), true"));
  ASSERT_TRUE(waitFor([&] { return opened.size() == 2; }, 60)) << "the code's move never went to the browser";
  EXPECT_EQ(opened[1], named);

  EXPECT_EQ(view.committedURI(), shown);
  EXPECT_TRUE(pageSays(*document, "window.keptDocument === true"));
  EXPECT_TRUE(other.requests.empty()) << other.requests.front().dump();
  expectRenamedWithTextSaved(*document, zip);
    EXPECT_FALSE(document->isDocumentEdited());
  EXPECT_TRUE(other.requests.empty());
  document->close();
}

}  // namespace
