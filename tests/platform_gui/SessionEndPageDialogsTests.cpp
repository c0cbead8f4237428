// A page waiting on its own alert or confirm, on the engine's panel, is answered as closing the
// panel would when the session ends, so that it goes on (and can hand over its design); one asked
// later is answered at once.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/GtkPersonInterfaces.h"
#include "platform/RunLoop.h"
#include "platform/WebView.h"

namespace {

void countPanels(GtkWidget* widget, gpointer count) {
  if (g_strcmp0(G_OBJECT_TYPE_NAME(widget), "WebKitScriptDialogImpl") == 0) ++*static_cast<int*>(count);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), countPanels, count);
}

struct Page {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::unique_ptr<WebView> held = std::make_unique<WebView>();
  WebView& view = *held;
  std::optional<nlohmann::json> answer;

  Page() {
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 400);
    gtk_container_add(GTK_CONTAINER(window), view.widget());
    gtk_widget_show_all(window);
  }
  ~Page() {
    held.reset();  // the view lets go of its widget before the window destroys it
    gtk_widget_destroy(window);
  }
  bool load() {
    bool finished = false;
    view.loadFinished = [&](std::uint64_t) { finished = true; };
    view.loadHTMLString("<p>A prototype</p>", "http://127.0.0.1:9/");
    bool ok = RunLoop::runUntil([&] { return finished; }, 60);
    view.loadFinished = nullptr;
    return ok;
  }
  void ask(const std::string& script) {
    view.evaluateJavaScript(script, [this](std::optional<nlohmann::json> result, std::optional<Error>) {
      answer = result.value_or(nlohmann::json("no answer"));
    });
  }
  int panels() {
    int count = 0;
    countPanels(window, &count);
    return count;
  }
};

}  // namespace

TEST(SessionEndPageDialogs, PagesWaitingOnTheirAlertOrConfirmGoOnAsTheSessionEnds) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  installGtkPersonInterfaces();
  struct Case {
    const char* script;
    nlohmann::json answer;
  } cases[] = {
      {"alert('Hold on'), 'went on'", "went on"},
      {"confirm('Throw the design away?')", false},
  };
  std::vector<std::unique_ptr<Page>> pages;
  for (auto& c : cases) {
    pages.push_back(std::make_unique<Page>());
    ASSERT_TRUE(pages.back()->load());
    pages.back()->ask(c.script);
    ASSERT_TRUE(RunLoop::runUntil([&] { return pages.back()->panels() == 1; }, 30)) << c.script;
  }
  dismissQuestionsFromNowOn();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(cases[i].script);
    ASSERT_TRUE(RunLoop::runUntil([&] { return pages[i]->answer.has_value(); }, 30));
    EXPECT_EQ(*pages[i]->answer, cases[i].answer);
    EXPECT_EQ(pages[i]->panels(), 0);
  }

  // Asked later, answered at once, with no panel.
  pages[0]->answer.reset();
  pages[0]->ask("confirm('Sure?')");
  ASSERT_TRUE(RunLoop::runUntil([&] { return pages[0]->answer.has_value(); }, 30));
  EXPECT_EQ(*pages[0]->answer, false);
  EXPECT_EQ(pages[0]->panels(), 0);
}
