// The preview of a real document trusts its own page only: a third-party frame inside the
// prototype asks the person nothing, and the page's history never loses the preview, even across
// a restart of the project server with another program on its old port.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>

#include "../document/DocumentTestSupport.h"
#include "canvas/OstrelViewController.h"
#include "canvas/WebViewController.h"
#include "document/DocumentController.h"
#include "document/KXDocument.h"
#include "platform/JsonCoder.h"
#include "platform/UrlOpener.h"
#include "preview/KorvelViewController.h"
#include "preview/PreviewWindowController.h"
#include "server/ServerController.h"
#include "support/BareListener.h"
#include "support/ForeignFrame.h"
#include "support/PrivateDesktop.h"
#include "support/WidgetLink.h"
#include "support/TestEnvironment.h"

using namespace doctests;

namespace {

class PreviewTrust : public ::testing::Test {
 protected:
  // The person's clicks need a display of the test's own.
  static void SetUpTestSuite() { desktop = testenv::PrivateDesktop::startOrTell(); }
  static inline bool desktop = false;
  void SetUp() override {
    setUpDocumentTest();
    controller = std::make_unique<DocumentController>();
    dir = testenv::freshFolder("preview-trust");
    UrlOpener::setHandler([this](const std::string& url) { opened.push_back(url); });
  }
  void TearDown() override {
    UrlOpener::setHandler(nullptr);
    KorvelViewController::packageConsent() = nullptr;
    for (auto& d : controller->documents()) d->close();
    controller.reset();
    RunLoop::runUntil([] { return false; }, 0.2);
  }

  // A document whose preview shows, ready; `files` go into its project's code.
  std::shared_ptr<KXDocument> openWithPreview(const std::map<std::string, std::string>& files = {}) {
    auto source = dir / "source";
    writeProject(source, "Home");
    for (const auto& [name, text] : files) std::ofstream(source / "code" / name) << text;
    makeZip(source, dir / "Project.korvelx");
    auto document = openWith(*controller, dir / "Project.korvelx");
    if (!document || !waitForEditor(*document)) return nullptr;
    document->showPreviewWindow();
    if (!waitFor([&] { return page(*document).isDocumentReady(); }, 120)) return nullptr;
    return document;
  }
  static WebViewController& page(KXDocument& document) {
    return document.previewWindowController()->korvelViewController()->webViewController();
  }
  static std::optional<nlohmann::json> inPage(KXDocument& document, const std::string& script) {
    return guitest::evaluate(page(document).webView(), script);
  }

  std::unique_ptr<DocumentController> controller;
  std::filesystem::path dir;
  std::vector<std::string> opened;
};

TEST_F(PreviewTrust, AThirdPartyFrameInThePrototypeAsksThePersonNothing) {
  ForeignFrame frame;
  ASSERT_TRUE(frame.start(nlohmann::json::parse(R"([
    ["addPackage", "evil-package-from-foreign-frame"],
    ["ApplicationOpenURL", "https://evil.example/from-the-frame"]
  ])")));
  auto document = openWithPreview();
  ASSERT_TRUE(document);
  std::vector<std::string> asked;
  KorvelViewController::packageConsent() = [&](const std::string& name) {
    asked.push_back(name);
    return false;
  };
  auto saved = WebViewController::promptPresenter();
  std::vector<std::string> prompts;
  WebViewController::promptPresenter() = [&](WebView&, const std::string& prompt, const std::string&,
                                             WebView::PromptAnswer answer) {
    prompts.push_back(prompt);
    answer("answered");
  };
  DialogWatch dialogs(page(*document).webView());

  inPage(*document, frame.insertion());
  ASSERT_TRUE(waitFor([&] { return inPage(*document, "window.foreignFrame !== undefined") == nlohmann::json(true); }));
  EXPECT_EQ(inPage(*document, "window.foreignFrame"),
            nlohmann::json::parse(R"({"channel": "undefined", "alert": "returned", "confirm": false, "prompt": null, "print": "returned"})"));
  // The page's own ask comes after anything the frame posted, on the same road.
  inPage(*document, "window._ipc.send('addPackage', 'left-pad'); true");
  ASSERT_TRUE(waitFor([&] { return !asked.empty(); }));
  EXPECT_EQ(asked, std::vector<std::string>{"left-pad"});
  EXPECT_TRUE(dialogs.seen.empty());
  EXPECT_TRUE(prompts.empty());
  EXPECT_TRUE(opened.empty());
  // The page's own dialogs still reach the person.
  EXPECT_EQ(inPage(*document, "confirm('A question of the preview?')"), nlohmann::json(true));
  EXPECT_EQ(dialogs.seen, std::vector<std::string>{"A question of the preview?"});
  EXPECT_EQ(inPage(*document, "prompt('A prompt of the preview')"), nlohmann::json("answered"));
  WebViewController::promptPresenter() = saved;
}

// The way back from the page the server serves now leads to the port the last server left, where
// another program listens: the address goes to the browser and the preview comes back.
TEST_F(PreviewTrust, HistoryBackAcrossARestartBringsThePreviewBack) {
  auto document = openWithPreview();
  ASSERT_TRUE(document);
  auto* server = document->serverController();
  ASSERT_TRUE(server && server->currentServerURL());
  auto before = *server->currentServerURL();
  document->updateServerMount();
  ASSERT_TRUE(waitFor([&] {
    auto now = document->serverController()->currentServerURL();
    return now && now->absoluteString() != before.absoluteString();
  }, 120));
  auto after = *document->serverController()->currentServerURL();
  auto showsAfter = [&] {
    return page(*document).webView().committedURI().rfind(after.absoluteString(), 0) == 0 &&
           page(*document).isDocumentReady() &&
           inPage(*document, "!!window.PreviewStandIn") == nlohmann::json(true);
  };
  ASSERT_TRUE(waitFor(showsAfter, 120));
  BareListener other;
  ASSERT_GT(before.port(), 0);
  ASSERT_TRUE(other.start({}, before.port()));

  inPage(*document, "history.back(); true");
  ASSERT_TRUE(waitFor([&] { return !opened.empty(); }, 60)) << "the old address goes to the browser";
  EXPECT_EQ(opened.front().rfind(before.absoluteString(), 0), 0u) << opened.front();
  EXPECT_TRUE(waitFor(showsAfter, 60)) << page(*document).webView().committedURI();
}

// Another account listening on [::1] at the project server's port: a third-party frame's link to
// it, as the person clicks it, and the prototype's code naming its server "localhost" go to the
// browser; the preview stays, asks nothing, and nothing reaches the listener.
TEST_F(PreviewTrust, TheOtherLoopbackAddressAtTheServersPortIsNotThePreview) {
  if (!desktop) GTEST_SKIP() << "needs Xvfb and openbox";
  auto document = openWithPreview();
  ASSERT_TRUE(document);
  auto* server = document->serverController();
  ASSERT_TRUE(server && server->currentServerURL() && server->currentServerURL()->port() > 0);
  const std::string port = std::to_string(server->currentServerURL()->port());
  BareListener other;
  ASSERT_TRUE(other.start({}, server->currentServerURL()->port(), "::1"));
  auto folder = dir / "widget";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "widget.html") << widgetLinkingTo("http://[::1]:" + port + "/x?from=link");
  BareListener widget;
  ASSERT_TRUE(widget.start(folder.string()));
  DialogWatch dialogs(page(*document).webView());
  const std::string shown = page(*document).webView().committedURI();
  ASSERT_TRUE(inPage(*document, "window.keptPreview = true; " + widgetInsertion(widget.address() + "/files/widget.html")));
  ASSERT_TRUE(waitFor([&] { return inPage(*document, "window.widgetLoaded === true") == nlohmann::json(true); }, 60));
  clickWidget(page(*document).webView().widget());
  ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }, 60)) << "the link never went to the browser";
  EXPECT_EQ(opened[0], "http://[::1]:" + port + "/x?from=link");
  inPage(*document, "location.href = 'http://localhost:" + port + "/x?from=code'; true");
  ASSERT_TRUE(waitFor([&] { return opened.size() == 2; }, 60)) << "the code's move never went to the browser";
  EXPECT_EQ(opened[1], "http://localhost:" + port + "/x?from=code");
  EXPECT_EQ(page(*document).webView().committedURI(), shown);
  EXPECT_EQ(inPage(*document, "window.keptPreview"), nlohmann::json(true));
  EXPECT_TRUE(page(*document).isDocumentReady());
  EXPECT_TRUE(dialogs.seen.empty());
  EXPECT_TRUE(other.requests.empty()) << other.requests.front().dump();
}

// The prototype's code, or a frame of its own, sending the preview to a javascript: address, which
// would replace the prototype with the script's text: the preview stays, still the prototype's.
TEST_F(PreviewTrust, AJavascriptAddressLeavesThePreviewAsItWas) {
  auto document = openWithPreview(
      {{"frame.html", "<!DOCTYPE html><script>top.location.href = \"javascript:'replaced'\";</script>"}});
  ASSERT_TRUE(document);
  ASSERT_TRUE(inPage(*document, "document.addEventListener('securitypolicyviolation', function (e) {"
                                " window.refused = (window.refused || 0) + 1; }), window.keptPreview = true"));
  const std::string shown = page(*document).webView().committedURI();
  const char* cases[] = {
      "location.href = \"javascript:'replaced'\"",
      "location.replace(\"javascript:'replaced'\")",
      "window.open(\"javascript:'replaced'\", '_self')",
      "var f = document.createElement('iframe'); f.src = '/code/frame.html'; document.body.appendChild(f)",
  };
  int round = 0;
  for (const auto* move : cases) {
    SCOPED_TRACE(move);
    ++round;
    inPage(*document, std::string(move) + "; true");
    ASSERT_TRUE(waitFor([&] {
      auto refused = inPage(*document, "window.keptPreview ? window.refused || 0 : -1");
      return refused && refused->is_number() && refused->get<int>() != round - 1;
    }, 60));
    EXPECT_EQ(inPage(*document, "window.keptPreview === true && !!window.PreviewStandIn && window.refused"),
              nlohmann::json(round));
    EXPECT_EQ(page(*document).webView().committedURI(), shown);
    EXPECT_TRUE(page(*document).isDocumentReady());
  }
  EXPECT_TRUE(opened.empty());
}

// A prototype with a link to its own second page: the person's click and its code's move show that
// page in the preview. Its code's move to another server, or to the server's port under another
// name, never shows there, and nothing reaches a listener at [::1] on that port.
TEST_F(PreviewTrust, ThePrototypeMovesBetweenItsOwnPages) {
  if (!desktop) GTEST_SKIP() << "needs Xvfb and openbox";
  auto document = openWithPreview({{"page2.html", "<!DOCTYPE html><p id=second>The second page</p>"}});
  ASSERT_TRUE(document);
  auto& view = page(*document).webView();
  auto* server = document->serverController();
  ASSERT_TRUE(server && server->currentServerURL() && server->currentServerURL()->port() > 0);
  const std::string port = std::to_string(server->currentServerURL()->port());
  std::string base = server->currentServerURL()->absoluteString();
  if (!base.empty() && base.back() == '/') base.pop_back();
  auto showsSecond = [&](const std::string& by) {
    return view.committedURI() == base + "/code/page2.html?by=" + by &&
           inPage(*document, "!!document.getElementById('second')") == nlohmann::json(true);
  };

  inPage(*document, "location.href = '/code/page2.html?by=code'; true");
  EXPECT_TRUE(waitFor([&] { return showsSecond("code"); }, 60)) << view.committedURI();

  document->previewWindowController()->reload();
  ASSERT_TRUE(waitFor([&] {
    return view.committedURI().find("preview.html") != std::string::npos && page(*document).isDocumentReady() &&
           inPage(*document, "!!window.PreviewStandIn") == nlohmann::json(true);
  }, 60));
  ASSERT_TRUE(inPage(*document, "var a = document.createElement('a'); a.href = '/code/page2.html?by=click';"
                                " a.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px;"
                                "z-index:2147483647;display:block;background:#fc0'; document.body.appendChild(a); true"));
  clickWidget(view.widget());
  EXPECT_TRUE(waitFor([&] { return showsSecond("click"); }, 60)) << view.committedURI();

  BareListener other, loopback;
  ASSERT_TRUE(other.start());
  ASSERT_TRUE(loopback.start({}, server->currentServerURL()->port(), "::1"));
  const std::vector<std::string> elsewhere{other.address() + "/x?from=code", "http://localhost:" + port + "/x",
                                           "http://[::1]:" + port + "/x"};
  for (const auto& address : elsewhere) {
    SCOPED_TRACE(address);
    std::size_t before = opened.size();
    inPage(*document, "location.href = '" + address + "'; true");
    ASSERT_TRUE(waitFor([&] { return opened.size() > before; }, 60)) << "the move never went to the browser";
    EXPECT_EQ(opened.back(), address);
    EXPECT_TRUE(showsSecond("click")) << view.committedURI();
  }
  EXPECT_TRUE(other.requests.empty());
  EXPECT_TRUE(loopback.requests.empty());
}

// The project server ends and another program takes its port at once: nothing of korvel's (the
// key, the design, the preview's frame data) reaches it, whatever is edited meanwhile, and the
// editor and the preview follow the next server.
TEST_F(PreviewTrust, NothingGoesToTheOldPortOfAServerThatEnded) {
  auto trace = dir / "server-trace.jsonl";
  setenv("KORVEL_SERVER_TRACE", trace.c_str(), 1);
  auto document = openWithPreview({{"prototype.js", "setInterval(function () {"
                                                    " fetch('/code/poll.json').catch(function () {}); }, 200);\n"}});
  unsetenv("KORVEL_SERVER_TRACE");
  ASSERT_TRUE(document);
  auto* server = document->serverController();
  ASSERT_TRUE(server && server->currentServerURL());
  const Url before = *server->currentServerURL();
  const std::string key = server->pageKey();
  pid_t pid = 0;
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);)
    if (auto record = JsonCoder::parse(line); record && record->value("event", "") == "start")
      pid = (*record)["pid"].get<pid_t>();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitFor([&] { return document->ostrelViewController().holdsDocumentDesign(); }, 60));

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  BareListener other;
  ASSERT_TRUE(other.start({}, before.port()));
  auto& editor = document->ostrelViewController().webViewController().webView();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(guitest::evaluate(editor, "typeof window.OstrelStandIn.addLayer('text')"), nlohmann::json("string"));
  EXPECT_TRUE(waitFor([&] { return document->isDocumentEdited(); }, 30));

  // The next server: the editor publishes there, and the preview shows its page.
  ASSERT_TRUE(waitFor([&] {
    auto now = document->serverController()->currentServerURL();
    return now && now->port() != before.port() && document->serverController()->state();
  }, 120));
  const std::string after = document->serverController()->currentServerURL()->absoluteString();
  EXPECT_TRUE(waitFor([&] {
    return guitest::read(editor, "window.OstrelStandIn.addresses.projectURL") == nlohmann::json(after);
  }, 60));
  EXPECT_TRUE(waitFor([&] {
    return page(*document).webView().committedURI().rfind(after, 0) == 0 && page(*document).isDocumentReady() &&
           inPage(*document, "!!window.PreviewStandIn") == nlohmann::json(true);
  }, 60)) << page(*document).webView().committedURI();
  EXPECT_EQ(guitest::evaluate(editor, "typeof window.OstrelStandIn.addLayer('text')"), nlohmann::json("string"));
  EXPECT_TRUE(waitFor([&] {
    return inPage(*document, "window.PreviewStandIn.received.indexOf('updatePreview') >= 0") == nlohmann::json(true);
  }, 60));
  // Long enough for a reconnection or a poll to have reached the old port.
  RunLoop::runUntil([] { return false; }, 2.0);
  EXPECT_TRUE(other.requests.empty()) << other.requests.front().dump();
  for (const auto& r : other.requests) EXPECT_EQ(r.dump().find(key), std::string::npos);
}

}  // namespace
