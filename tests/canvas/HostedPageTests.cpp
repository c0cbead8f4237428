// Any hosted page: message parsing, script order, load completions, navigation policy,
// untrusted pages, prompts and appearance.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CanvasTestSupport.h"
#include "canvas/DroppedPictures.h"
#include "platform/Defaults.h"
#include "platform/RunLoop.h"
#include "platform/UrlOpener.h"
#include "support/NodeServer.h"
#include "support/TestEnvironment.h"

using namespace canvastest;

namespace {

// Each test builds its own Page, so no messages or handlers carry over between tests. It is a
// controller shown in an 800 by 600 offscreen window, and it records every bridge message, in
// arrival order, as a method and arguments pair.
struct Page {
  Page() {
    initGtk();
    controller = WebViewController::create(false);
    window = std::make_unique<OffscreenWindow>(controller->webView().widget(), 800, 600);
    controller->setBridgeHandler([this](const std::string& m, const nlohmann::json& a) { messages.emplace_back(m, a); });
  }
  // The offscreen window holding the view's widget is let go before the controller that made the
  // view.
  ~Page() {
    window.reset();
    controller.reset();
  }
  // Answers whether the load's completion ran before waitFor gave up. A load that fails never
  // completes (see FailedAndTimedOutLoadsNeverComplete), so such a load answers false.
  bool loadHTML(const std::string& body, const std::string& base = "") {
    bool done = false;
    controller->loadHTMLString("<!DOCTYPE html><html><body>" + body + "</body></html>", base, [&] { done = true; });
    return waitFor([&] { return done; });
  }
  // Like loadHTML, but for a file on disk: true only once the controller reports this load
  // complete.
  bool loadFile(const std::filesystem::path& file) {
    bool done = false;
    controller->loadFile(file, [&] { done = true; });
    return waitFor([&] { return done; });
  }
  // Gives the script's JSON result, or none when evaluating it gives nothing back.
  std::optional<nlohmann::json> page(const std::string& script) { return evaluate(controller->webView(), script); }
  // Sends a message as the page's own script would. `body` is a JavaScript expression, so
  // R"('[1,2]')" posts the text [1,2]. The trailing `true` gives the script a value to return.
  void post(const std::string& body) { page("window.webkit.messageHandlers._webkit.postMessage(" + body + "); true"); }

  std::shared_ptr<WebViewController> controller;
  std::unique_ptr<OffscreenWindow> window;
  std::vector<std::pair<std::string, nlohmann::json>> messages;
};

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// path is returned. Loading the page therefore always finds it complete.
std::filesystem::path writePage(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
  std::ofstream(folder / name) << "<!DOCTYPE html><html><body>" << body << "</body></html>";
  return folder / name;
}

// The handler counts ready calls whose data is empty: d.empty() adds 1 for an empty value, 0
// otherwise.
TEST(HostedPage, ParsesMessagesAndDropsTheMalformed) {
  Page p;
  int ready = 0;
  p.controller->setDocumentReadyHandler([&](const nlohmann::json& d) { ready += d.empty(); });
  ASSERT_TRUE(p.loadHTML("<p>hi</p>"));
  ASSERT_TRUE(waitFor([&] { return p.controller->isDocumentReady(); }));
  EXPECT_EQ(ready, 1);
  // Only two of these eight posts are delivered. Not delivered: text that parses to an array or a
  // bare string, a message that is not text, a method that is not a string, the method "error",
  // and the too-deep message. DOMContentLoaded comes first, so the total is three.
  p.post(R"('[1,2]')");
  p.post(R"('"bare"')");
  p.post(R"({method: 'NotText'})");
  p.post(R"('{"method": 3}')");
  p.post(R"('{"method": "error", "arguments": {}}')");
  p.post(R"('{"method": "WithNull", "arguments": null}')");
  // A message nested 60,000 deep is refused, not copied level by level.
  p.post(R"('{"method": "Deep", "arguments": ' + '['.repeat(60000) + ']'.repeat(60000) + '}')");
  p.post(R"('{"method": "NoArguments"}')");
  ASSERT_TRUE(waitFor([&] { return p.messages.size() == 3; }));
  // Turning the loop 0.1 s more gives a late message time to arrive, so the size check shows that
  // no more came, not merely that three came.
  RunLoop::runUntil([] { return false; }, 0.1);
  ASSERT_EQ(p.messages.size(), 3u);
  EXPECT_EQ(p.messages[0], (std::pair<std::string, nlohmann::json>{"DOMContentLoaded", nlohmann::json::object()}));
  EXPECT_EQ(p.messages[1], (std::pair<std::string, nlohmann::json>{"WithNull", nullptr}));
  // A missing "arguments" arrives as an empty object, while an explicit null stays null.
  EXPECT_EQ(p.messages[2], (std::pair<std::string, nlohmann::json>{"NoArguments", nlohmann::json::object()}));
}

TEST(HostedPage, RefusesAMessageLongerThanTheBoundBeforeParsingIt) {
  Page p;
  ASSERT_TRUE(p.loadHTML("<p>hi</p>"));
  ASSERT_TRUE(waitFor([&] { return p.controller->isDocumentReady(); }));
  // Well-formed JSON one character past the bound, then a small message.
  std::string limit = std::to_string(WebView::maximumScriptMessageLength);
  // The repeat count makes the whole text exactly one past the bound. The head is 32 characters
  // and the tail 2, so were the bound 100, 100 + 1 - 32 - 2 = 67 x's would give 101 characters.
  p.post("(() => { const head = '{\"method\": \"Big\", \"arguments\": \"', tail = '\"}'; return head + 'x'.repeat(" +
         limit + " + 1 - head.length - tail.length) + tail; })()");
  p.post(R"('{"method": "Small", "arguments": [1]}')");
  ASSERT_TRUE(waitFor([&] { return p.messages.size() == 2; }));
  RunLoop::runUntil([] { return false; }, 0.1);
  ASSERT_EQ(p.messages.size(), 2u);
  // messages[0] is the page's DOMContentLoaded; the big message never arrives, so the small one is
  // second.
  EXPECT_EQ(p.messages[1], (std::pair<std::string, nlohmann::json>{"Small", nlohmann::json::array({1})}));
}

// A drop given up half-way leaves none of its pieces in the page, and another drop's stay.
TEST(HostedPage, ADropGivenUpLetsGoOfThePiecesThePageHolds) {
  Page p;
  ASSERT_TRUE(p.loadHTML(""));
  // Each Delivery's next() gives a script that puts a piece into window.__korvelDroppedPictures
  // and answers true. Counting that object's keys shows how many pieces the page holds.
  DroppedPictures::Delivery going({{"a.png", "image/png", Data(10, 1)}}, 0, 0);
  DroppedPictures::Delivery givenUp({{"b.png", "image/png", Data(10, 2)}}, 0, 0);
  ASSERT_EQ(p.page(*going.next()), nlohmann::json(true));
  ASSERT_EQ(p.page(*givenUp.next()), nlohmann::json(true));
  const std::string held = "Object.keys(window.__korvelDroppedPictures).length";
  EXPECT_EQ(p.page(held), nlohmann::json(2));
  // abandoned() removes only the given-up delivery's pieces: the count falls from 2 to 1, and the
  // other drop's piece stays.
  ASSERT_EQ(p.page(givenUp.abandoned()), nlohmann::json(true));
  EXPECT_EQ(p.page(held), nlohmann::json(1));
}

TEST(HostedPage, ScriptsRunLaterAndInOrder) {
  Page p;
  ASSERT_TRUE(p.loadHTML(""));
  std::vector<int> order;
  // The callback never runs within evaluateJavaScript itself, so `order` is still empty right
  // after the call. -1 would mark a script that gave no result.
  p.controller->evaluateJavaScript("window.n = 1; 1", [&](std::optional<nlohmann::json> r, std::optional<Error>) {
    order.push_back(r ? r->get<int>() : -1);
  });
  EXPECT_TRUE(order.empty());
  p.controller->evaluateJavaScript("window.n + 1", [&](std::optional<nlohmann::json> r, std::optional<Error>) {
    order.push_back(r ? r->get<int>() : -1);
  });
  std::optional<Error> failure;
  // The throwing script is asked last, and its callback gets an Error. Waiting for it means both
  // earlier callbacks have run, in the order they were asked.
  p.controller->evaluateJavaScript("throw new Error('boom')",
                                   [&](std::optional<nlohmann::json>, std::optional<Error> e) { failure = e; });
  ASSERT_TRUE(waitFor([&] { return failure.has_value(); }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(HostedPage, OnlyTheLatestLoadCompletes) {
  Page p;
  int first = 0, second = 0;
  // Two loads asked back to back. The 0.2 s run afterwards gives the first load's completion a
  // chance to turn up late, so first == 0 shows it never runs.
  p.controller->loadHTMLString("<p>1</p>", "", [&] { ++first; });
  p.controller->loadHTMLString("<p>2</p>", "", [&] { ++second; });
  ASSERT_TRUE(waitFor([&] { return second == 1; }));
  RunLoop::runUntil([] { return false; }, 0.2);
  EXPECT_EQ(first, 0);
}

// A fresh view given a second address before the first has started loads the second one, also
// when the first was a web address that had not even been asked for yet.
TEST(HostedPage, AFreshViewLoadsTheAddressGivenLast) {
  auto service = NodeServer::start("tools/cloud-standin/server.js");
  ASSERT_TRUE(service);
  // Three fresh views in turn, each given two addresses before either has started. The view must
  // end on the second address with only the second completion run.
  for (int round = 0; round < 3; ++round) {
    Page p;
    int first = 0, second = 0;
    p.controller->loadURL(service->base() + "/signup.html", [&] { ++first; });
    p.controller->loadURL(service->base() + "/", [&] { ++second; });
    ASSERT_TRUE(waitFor([&] { return second == 1 && p.controller->isDocumentReady(); })) << "round " << round;
    EXPECT_EQ(p.controller->webView().uri(), service->base() + "/");
    EXPECT_EQ(first, 0);
  }
}

// A loopback server that answers its first request with `body` only after `delay` seconds.
class LateServer {
 public:
  // Binding to loopback with port 0 lets the system pick a free port, which getsockname reads
  // back. On any failure port_ stays 0, and the tests check for that.
  LateServer(double delay, std::string body) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    // The thread serves one client only, and it sends the answer only if the wait ran its full
    // delay without stop_ being set. A server torn down early closes the connection unanswered.
    thread_ = std::thread([this, delay, body = std::move(body)] {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::unique_lock lock(mutex_);
      if (!stopped_.wait_for(lock, std::chrono::duration<double>(delay), [this] { return stop_; })) {
        // Content-Length and "Connection: close" tell the client where the body ends.
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        [[maybe_unused]] auto sent = send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      close(client);
    });
  }
  // stop_ is set under the lock so the waiting thread wakes and skips its answer. Shutting the
  // listener down lets a thread still blocked in accept return. The listener is closed only after
  // the join, once the thread no longer uses it.
  ~LateServer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

// A page that failed to load, or was stopped for taking too long, shows an error page: whoever
// waits for it must not carry on over that.
TEST(HostedPage, FailedAndTimedOutLoadsNeverComplete) {
  {
    Page p;
    int missing = 0;
    // A file in a fresh folder that was never written. Its completion must not run in 1.5 s.
    p.controller->loadFile(testenv::freshFolder("gone") / "missing.html", [&] { ++missing; });
    RunLoop::runUntil([] { return false; }, 1.5);
    EXPECT_EQ(missing, 0);
  }
  // A server that answers long after the test.
  LateServer never(3600, "<p>late</p>");
  ASSERT_NE(never.port(), 0);
  Page p;
  int finished = 0;
  // Counts finishes at the WebView itself rather than through a controller completion. The load
  // below is given 0.3 s against a server that waits an hour.
  p.controller->webView().loadFinished = [&](std::uint64_t) { ++finished; };
  p.controller->webView().loadURL(never.address(), 0.3);
  RunLoop::runUntil([] { return false; }, 1.5);
  EXPECT_EQ(finished, 0);
  // A later good load finishes exactly once. This shows the view still works and that the stopped
  // load added no late finish.
  p.controller->webView().loadHTMLString("<p>fine</p>", "");
  EXPECT_TRUE(waitFor([&] { return finished == 1; }));
}

// A load slower than the time loads are given is stopped, unless its owner keeps slow loads (the
// preview, whose page comes from korvel's own project server on a machine that may be loaded).
TEST(HostedPage, ASlowLoadIsStoppedUnlessItsOwnerKeepsSlowLoads) {
  // The server answers one second after the time loads are given, so a view that stops slow loads
  // has already stopped this one.
  const double late = WebViewController::loadTimeout + 1;
  struct Case {
    bool stopsSlowLoads;
    bool loads;
  };
  const Case cases[] = {{true, false}, {false, true}};
  // The servers and pages are kept for the whole test: a LateServer destroyed early would close
  // its connection unanswered.
  std::vector<std::unique_ptr<LateServer>> servers;
  std::vector<std::unique_ptr<Page>> pages;
  std::vector<int> finished(std::size(cases), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    servers.push_back(std::make_unique<LateServer>(late, "<p id=late>late</p>"));
    ASSERT_NE(servers.back()->port(), 0);
    pages.push_back(std::make_unique<Page>());
    pages[i]->controller->stopsSlowLoads = cases[i].stopsSlowLoads;
    pages[i]->controller->loadURL(servers[i]->address(), [&finished, i] { ++finished[i]; });
  }
  // Both side by side: the one that loads has loaded once its server answered.
  RunLoop::runUntil([&] { return finished[1] > 0; }, late + 60);
  RunLoop::runUntil([] { return false; }, 0.5);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].stopsSlowLoads ? "stops slow loads" : "keeps slow loads");
    EXPECT_EQ(finished[i], cases[i].loads ? 1 : 0);
    // The page's content is checked too, not just the completion count: a stopped load must not
    // show the late paragraph.
    EXPECT_EQ(pages[i]->page("!!document.getElementById('late')") == nlohmann::json(true), cases[i].loads);
  }
}

TEST(HostedPage, LinksLeaveForTheBrowserOnlyTowardsUntrustedOrigins) {
  auto folder = testenv::freshFolder("site");
  writePage(folder, "next.html", "<p id=next>next</p>");
  auto start = writePage(folder, "start.html",
                         "<a id=out href='https://example.com/x'>out</a><a id=in href='next.html'>in</a>"
                         "<a id=mail href='mailto:a@b.c'>mail</a><a id=file href='file:///etc/hostname'>f</a>"
                         "<a id=win target=_blank href='https://korvel.io/w'>w</a>"
                         "<a id=localwin target=_blank href='next.html'>lw</a>");
  Page p;
  std::vector<std::string> opened;
  // Every address handed to the browser is recorded here instead of being opened. The handler is
  // reset before the final count.
  UrlOpener::setHandler([&](const std::string& url) { opened.push_back(url); });
  ASSERT_TRUE(p.loadFile(start));
  // A script taking the main frame elsewhere: the address goes to the browser, the page comes back.
  p.page("location.href = 'http://127.0.0.2:59999/'; true");
  ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0], "http://127.0.0.2:59999/");
  ASSERT_TRUE(waitFor([&] {
    return p.page("location.href.endsWith('start.html') && document.readyState === 'complete'") == nlohmann::json(true);
  }));

  p.page("document.getElementById('out').click(); true");
  ASSERT_TRUE(waitFor([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened[1], "https://example.com/x");
  // The file: link is clicked before the mail link. Reaching three entries with mailto: third
  // shows the file: link added nothing.
  p.page("document.getElementById('file').click(); true");
  p.page("document.getElementById('mail').click(); true");
  ASSERT_TRUE(waitFor([&] { return opened.size() == 3; }));
  EXPECT_EQ(opened[2], "mailto:a@b.c");
  EXPECT_NE(p.controller->webView().uri().find("start.html"), std::string::npos);

  // New windows never open; web addresses go to the browser, others nowhere.
  p.page("document.getElementById('localwin').click(); document.getElementById('win').click(); true");
  ASSERT_TRUE(waitFor([&] { return opened.size() == 4; }));
  EXPECT_EQ(opened[3], "https://korvel.io/w");

  // A relative link within the page's own folder moves the view itself, and the browser gets
  // nothing: the count stays 4.
  p.page("document.getElementById('in').click(); true");
  ASSERT_TRUE(waitFor([&] { return p.controller->webView().uri().find("next.html") != std::string::npos; }));
  UrlOpener::setHandler(nullptr);
  EXPECT_EQ(opened.size(), 4u);
}

TEST(HostedPage, AnUntrustedPageCannotTalkToTheHost) {
  auto trusted = testenv::freshFolder("trusted");
  auto elsewhere = testenv::freshFolder("elsewhere");
  auto start = writePage(trusted, "start.html", "<p>start</p>");
  auto other = writePage(elsewhere, "other.html", "<p>other</p>");
  Page p;
  // With this off, the script's move to other.html happens in the view instead of going to the
  // browser.
  p.controller->openLinksInSystemBrowser = false;
  ASSERT_TRUE(p.loadFile(start));
  // The one message is the trusted page's DOMContentLoaded. It is the baseline that the final
  // check holds against.
  ASSERT_TRUE(waitFor([&] { return p.messages.size() == 1; }));
  // The folder path is turned into a proper file: URI, which g_free then releases.
  char* uri = g_filename_to_uri(other.c_str(), nullptr, nullptr);
  p.page(std::string("location.href = '") + uri + "'; true");
  g_free(uri);
  ASSERT_TRUE(waitFor([&] { return p.controller->webView().committedURI().find("other.html") != std::string::npos; }));
  auto& view = p.controller->webView();
  // None of the host's start-up scripts started there, and what the page posts goes nowhere.
  EXPECT_EQ(evaluate(view, "typeof window._bridge + ' ' + typeof window.AppServicesConfig", 30, true),
            nlohmann::json("undefined undefined"));
  evaluate(view, "window.webkit.messageHandlers._webkit.postMessage(JSON.stringify({ method: 'FromElsewhere' })); true", 30,
           true);
  // Nor does the host send it anything: its scripts are kept back, in their turn.
  std::optional<Error> kept;
  bool done = false;
  p.controller->evaluateJavaScript("document.title = 'host'", [&](std::optional<nlohmann::json>, std::optional<Error> e) {
    kept = e;
    done = true;
  });
  ASSERT_TRUE(waitFor([&] { return done; }));
  ASSERT_TRUE(kept);
  // The host's own script is not run in the untrusted page. It completes with the scriptKept
  // error, and the title stays empty.
  EXPECT_EQ(kept->code, WebView::scriptKept);
  EXPECT_EQ(evaluate(view, "document.title", 30, true), nlohmann::json(""));
  EXPECT_EQ(p.messages.size(), 1u);
}

TEST(HostedPage, PromptsAreAnsweredByThePresenter) {
  Page p;
  ASSERT_TRUE(p.loadHTML(""));
  // The presenter is shared by every view, so the previous one is saved and restored at the end
  // for the tests after this one.
  auto saved = WebViewController::promptPresenter();
  std::string seenPrompt, seenDefault;
  std::optional<std::string> reply = "typed";
  WebViewController::promptPresenter() = [&](WebView&, const std::string& prompt, const std::string& def,
                                             WebView::PromptAnswer answer) {
    seenPrompt = prompt;
    seenDefault = def;
    answer(reply);
  };
  EXPECT_EQ(p.page("prompt('Name?', 'Ada')"), nlohmann::json("typed"));
  EXPECT_EQ(seenPrompt, "Name?");
  EXPECT_EQ(seenDefault, "Ada");
  // Answering with no value makes prompt() return null, as a cancelled prompt does.
  reply = std::nullopt;
  EXPECT_EQ(p.page("prompt('Name?')"), nlohmann::json(nullptr));
  WebViewController::promptPresenter() = saved;
}

TEST(HostedPage, AppearanceChangesReachThePageAndTheNextLoad) {
  Page p;
  // Added after the trusted origins changed: it is in place once, beside the scripts built again.
  p.controller->trustedOrigins().addOrigin("https://korvel.example/");
  // The owner's script counts its runs per page. A value of 1 after the second load shows it is
  // injected once per load, not once more for each rebuild.
  p.controller->addUserScript({"window.ownerScript = (window.ownerScript || 0) + 1;",
                               WebView::InjectionTime::documentStart, WebView::InjectedFrames::mainFrameOnly});
  ASSERT_TRUE(p.loadHTML(""));
  EXPECT_EQ(p.page("document.documentElement.getAttribute('data-appearance')"), nlohmann::json("light"));
  // The change reaches the page already on show, and the next load sees it at start as
  // window.hasDarkAppearance.
  Defaults::standard().setBool("HasDarkAppearance", true);
  ASSERT_TRUE(waitFor([&] {
    return p.page("document.documentElement.getAttribute('data-appearance')") == nlohmann::json("dark");
  }));
  ASSERT_TRUE(p.loadHTML(""));
  EXPECT_EQ(p.page("window.hasDarkAppearance"), nlohmann::json(true));
  EXPECT_EQ(p.page("window.ownerScript"), nlohmann::json(1));
  // Set back to light so the shared defaults don't carry dark appearance into other tests.
  Defaults::standard().setBool("HasDarkAppearance", false);
  waitFor([&] { return p.page("window.hasDarkAppearance") == nlohmann::json(false); });
}

}  // namespace
