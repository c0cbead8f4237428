// What a page posts to korvel goes no faster than korvel handles it: a page flooding korvel with
// large messages leaves korvel's own process about where it stood, while an honest page's largest
// messages, a burst of many small ones and a question asked right after them all arrive, in order.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CanvasTestSupport.h"
#include "platform/OffscreenWindow.h"
#include "platform/WebView.h"
#include "support/ForeignFrame.h"
#include "support/ProcessMemory.h"

using namespace canvastest;

namespace {

// Under AddressSanitizer every freed block stays resident in its quarantine (up to 256 MB) for a while.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t growthBound = std::size_t(300 + 256) << 20;
constexpr std::size_t summedBound = std::size_t(1024 + 256) << 20;
#else
constexpr std::size_t growthBound = std::size_t(300) << 20;
constexpr std::size_t summedBound = std::size_t(1024) << 20;
#endif
// A flood that nothing bounds is stopped here, before it takes the machine with it.
constexpr std::size_t ceiling = std::size_t(3) << 30;

// What the handler heard; each message's text is looked at and let go.
struct Heard {
  long messages = 0;
  long strings = 0;
  std::size_t lastLength = 0;
  std::string lastEnds;  // the first and last characters of the last text
  bool inOrder = true;
};

// A page of its own in a view with a handler "posts".
struct Page {
  Page() {
    view.addScriptMessageHandler("posts", [this](const WebView::ScriptMessage& message) {
      ++heard.messages;
      if (!message.isString) return;
      ++heard.strings;
      heard.lastLength = message.length;
      heard.lastEnds = message.text.empty() ? "" : std::string{message.text.front(), message.text.back()};
      // Numbered messages ("#0", "#1…", …) arrive in the order posted.
      if (message.text.rfind('#', 0) == 0 && std::atol(message.text.c_str() + 1) != heard.strings - 1)
        heard.inOrder = false;
    });
    view.webProcessTerminated = [this] { ended = true; };
    bool finished = false;
    view.loadFinished = [&](std::uint64_t) { finished = true; };
    view.loadHTMLString("<!doctype html><title>posts</title><p>posts</p>", "http://127.0.0.1:9/");
    loaded = waitFor([&] { return finished; });
  }
  // Runs in the page's own world, as its code.
  bool says(const std::string& expression) {
    auto answer = evaluate(view, expression, 60, true);
    return answer && *answer == nlohmann::json(true);
  }

  struct Toolkit {
    Toolkit() { initGtk(); }
  } toolkit;  // before the view
  WebView view;
  OffscreenWindow window{view.widget(), 400, 300};
  Heard heard;
  bool loaded = false;
  bool ended = false;  // the memory watch ended the page's process
};

// The page's code: `post(value)` posts to korvel; it sets `done` once it has posted all it will.
std::string pageCode(const std::string& body) {
  return "(function () { var channel = window.webkit.messageHandlers.posts;"
         " function post(value) { channel.postMessage(value); }"
         " window.done = false; " + body + " return true; })()";
}

}  // namespace

TEST(PostRate, AFloodOfLargeMessagesLeavesKorvelWhereItStood) {
  struct Case {
    const char* what;
    std::string code;
  } cases[] = {
      {"20 MB strings, five a turn of the page's loop, for ten seconds",
       "var text = 'x'.repeat(20e6), end = Date.now() + 10000;"
       " (function turn() { for (var i = 0; i < 5; ++i) post(text);"
       "   if (Date.now() < end) setTimeout(turn, 0); else done = true; })();"},
      {"20 MB strings in one loop for ten seconds",
       "setTimeout(function () { var text = 'x'.repeat(20e6), end = Date.now() + 10000;"
       "   while (Date.now() < end) post(text); done = true; }, 0);"},
      {"20 MB strings of two-byte characters, a new one each turn, for ten seconds",
       "var text = '\\u00e9\\u4e2d'.repeat(5e6), end = Date.now() + 10000, n = 0;"
       " (function turn() { post(text + n++); if (Date.now() < end) setTimeout(turn, 0); else done = true; })();"},
      {"objects holding 20 MB strings, five a turn, for ten seconds",
       "var text = 'x'.repeat(20e6), end = Date.now() + 10000;"
       " (function turn() { for (var i = 0; i < 5; ++i) post({a: text, b: [text, i]});"
       "   if (Date.now() < end) setTimeout(turn, 0); else done = true; })();"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Page page;
    ASSERT_TRUE(page.loaded);
    testenv::ResidentPeak own(ceiling);
    testenv::PeakPss summed;
    ASSERT_TRUE(page.says(pageCode(c.code)));
    // Until the page has posted all it will and korvel has heard some of it, or the memory watch
    // ended the page for what it holds itself.
    EXPECT_TRUE(waitFor([&] { return page.ended || (page.heard.messages >= 3 && page.says("window.done")); }, 120));
    summed.stop();
    std::printf("%s: %s; korvel heard %ld; its own process grew %zu MB, with its processes %zu MB (at the peak: %s)\n",
                c.what, page.ended ? "the page was ended" : "the page posted all", page.heard.messages,
                own.growth() >> 20, summed.growth() >> 20, summed.atPeak().c_str());
    EXPECT_LT(own.growth(), growthBound) << "grew by " << (own.growth() >> 20) << " MB";
    // The page's own process holds what waits to be posted; the watch bounds it.
    EXPECT_LT(summed.growth(), summedBound) << "with its processes grew by " << (summed.growth() >> 20) << " MB";
  }
}

TEST(PostRate, AnHonestPagesLargestMessagesABurstOfSmallOnesAndAQuestionAllArrive) {
  const std::string design = "'{' + 'd'.repeat(" + std::to_string((std::size_t(32) << 20) - 2) + ") + '}'";
  struct Case {
    const char* what;
    std::string code;
    long messages;
    std::size_t lastLength;
    const char* lastEnds;
    bool asks = false;  // the code asks confirm('Sure?') last, into window.answer
  } cases[] = {
      {"a 32 MiB message", "post(" + design + "); done = true;", 1, std::size_t(32) << 20, "{}"},
      {"two of them in one turn", "var text = " + design + "; post(text); post(text); done = true;", 2,
       std::size_t(32) << 20, "{}"},
      {"20,000 small messages in one turn", "for (var i = 0; i < 20000; ++i) post('#' + i); done = true;", 20000, 6,
       "#9"},
      {"small messages around a large one",
       "for (var i = 0; i < 100; ++i) post('#' + i); post('#100' + " + design +
           "); for (var i = 101; i < 1000; ++i) post('#' + i); done = true;",
       1000, 4, "#9"},
      {"a question right after a large message",
       "post(" + design + "); window.answer = confirm('Sure?'); done = true;", 1, std::size_t(32) << 20, "{}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Page page;
    ASSERT_TRUE(page.loaded);
    DialogWatch dialogs(page.view);
    ASSERT_TRUE(page.says(pageCode(c.code)));
    ASSERT_TRUE(waitFor([&] { return page.heard.messages >= c.messages; }, 120)) << "heard " << page.heard.messages;
    EXPECT_EQ(page.heard.messages, c.messages);
    EXPECT_EQ(page.heard.strings, c.messages);
    EXPECT_EQ(page.heard.lastLength, c.lastLength);
    EXPECT_EQ(page.heard.lastEnds, c.lastEnds);
    EXPECT_TRUE(page.heard.inOrder);
    EXPECT_EQ(page.says("window.answer === true"), c.asks);
    EXPECT_EQ(dialogs.seen, c.asks ? std::vector<std::string>{"Sure?"} : std::vector<std::string>{});
  }
}

// A wait for what the page has posted ends once korvel has heard all of it, small messages held in
// the page behind a large one too, and at once when the page has posted nothing.
TEST(PostRate, AWaitForWhatThePagePostedEndsOnceKorvelHasHeardAllOfIt) {
  const std::string large = "'{' + 'd'.repeat(" + std::to_string((std::size_t(32) << 20) - 2) + ") + '}'";
  struct Case {
    const char* what;
    std::string code;
    long messages;
  } cases[] = {
      {"nothing", "done = true;", 0},
      {"a large message, then small ones", "post(" + large + "); for (var i = 0; i < 1000; ++i) post('#' + i);", 1001},
      {"two large messages, then one small", "var text = " + large + "; post(text); post(text); post('#0');", 3},
      {"20,000 small messages", "for (var i = 0; i < 20000; ++i) post('#' + i);", 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Page page;
    ASSERT_TRUE(page.loaded);
    ASSERT_TRUE(page.says(pageCode(c.code)));
    long heardAtEnd = -1;
    page.view.afterPostedMessages([&] { heardAtEnd = page.heard.messages; });
    ASSERT_TRUE(waitFor([&] { return heardAtEnd >= 0; }, 120));
    EXPECT_EQ(heardAtEnd, c.messages);
  }
}
