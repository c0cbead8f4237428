// A page ended for memory comes back once, and is left ended when its code ends it again before
// korvel loads it anew; the person is told which, in plain words.
#include <gtest/gtest.h>

#include "canvas/PageMemoryEnds.h"

namespace {

TEST(PageMemoryEnds, ComesBackOnceAndNeverInALoop) {
  PageMemoryEnds ends;
  struct Step {
    const char* what;
    bool loadedAnew;
    bool reloads;
  };
  const Step steps[] = {
      {"the first end", false, true},
      {"ended again as its code ran once more", false, false},
      {"and again, should the engine end it", false, false},
      {"loaded anew by korvel: a reload again", true, true},
      {"then ended again", false, false},
  };
  for (const auto& step : steps) {
    if (step.loadedAnew) ends.loadedAnew();
    EXPECT_EQ(ends.ended(), step.reloads) << step.what;
  }
}

TEST(PageMemoryEnds, TellsThePersonWhatHappenedAndWhatIsKept) {
  for (bool reloaded : {true, false}) {
    auto notice = PageMemoryEnds::notice(reloaded);
    EXPECT_NE(notice.messageText.find("too much memory"), std::string::npos) << notice.messageText;
    EXPECT_NE(notice.informativeText.find(reloaded ? "loaded again with your document" : "was not loaded again"),
              std::string::npos)
        << notice.informativeText;
    EXPECT_EQ(notice.buttons.size(), 0u) << "a notice, with OK alone";
  }
}

// With several documents open, the notice says whose page it was.
TEST(PageMemoryEnds, NamesThePageItTellsOf) {
  struct Case {
    const char* page;
    bool reloaded;
    const char* message;
  };
  const Case cases[] = {
      {"", true, "A page was stopped because it used too much memory."},
      {"", false, "A page was stopped again because it used too much memory."},
      {"The preview of \u201cPlan\u201d", true, "The preview of \u201cPlan\u201d was stopped because it used too much memory."},
      {"The editor of \u201cPlan\u201d", false,
       "The editor of \u201cPlan\u201d was stopped again because it used too much memory."},
  };
  for (const auto& c : cases) EXPECT_EQ(PageMemoryEnds::notice(c.reloaded, c.page).messageText, c.message) << c.page;
}

}  // namespace
