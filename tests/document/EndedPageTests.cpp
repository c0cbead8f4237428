// An editor page that korvel's memory watch ends twice, and so leaves ended, in a document window
// on a display of the test's own under openbox, with the toolkit's alerts: the one notice left
// standing is the true one, and with the keyboard in the page the window's keys work (Ctrl+S
// saves, Ctrl+Q quits), typed as the person types them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "DocumentTestSupport.h"
#include "canvas/OstrelViewController.h"
#include "canvas/WebViewController.h"
#include "document/DocumentController.h"
#include "document/DocumentHooks.h"
#include "document/KXDocument.h"
#include "platform/GtkPersonInterfaces.h"
#include "platform/RunLoop.h"
#include "platform/WebProcessMemory.h"
#include "support/PrivateDesktop.h"
#include "support/TestEnvironment.h"

using namespace doctests;
namespace fsys = std::filesystem;

namespace {

// Fills the page's memory as fast as it can, in blocks that are written, until it is ended.
const char* const fillMemory =
    "(function () { var held = []; (function more() { for (var i = 0; i < 4; i++)"
    " held.push(new Uint8Array(64 << 20).fill(1)); setTimeout(more, 0); })(); })(); true";

// The secondary texts of the message dialogs on screen over `window`.
std::vector<std::string> noticesOver(GtkWindow* window) {
  std::vector<std::string> texts;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_mapped(GTK_WIDGET(it->data))) continue;
    if (gtk_window_get_transient_for(GTK_WINDOW(it->data)) != window) continue;
    gchar* text = nullptr;
    g_object_get(it->data, "secondary-text", &text, nullptr);
    texts.push_back(text ? text : "");
    g_free(text);
  }
  g_list_free(windows);
  return texts;
}

bool noticeHasTheKeyboard() {
  bool active = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next)
    active |= GTK_IS_MESSAGE_DIALOG(it->data) && gtk_window_is_active(GTK_WINDOW(it->data));
  g_list_free(windows);
  return active;
}

bool says(const std::vector<std::string>& texts, const char* words) {
  for (const auto& text : texts)
    if (text.find(words) != std::string::npos) return true;
  return false;
}

class EndedPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop = testenv::PrivateDesktop::startOrTell(); }
  void SetUp() override {
    if (!desktop) GTEST_SKIP() << "needs Xvfb and openbox";
    setUpDocumentTest();
    installGtkPersonInterfaces();
    controller = std::make_unique<DocumentController>();
    dir = testenv::freshFolder("ended-page");
    // The menu's keys, as the application's menu takes them from the window.
    DocumentHooks::performKeyEquivalent = [this](const void* event) {
      auto* key = static_cast<const GdkEventKey*>(event);
      if (!(key->state & GDK_CONTROL_MASK) || !document) return false;
      switch (gdk_keyval_to_lower(key->keyval)) {
        case GDK_KEY_s:
          document->saveDocument();
          return true;
        case GDK_KEY_q:
          ++quits;
          return true;
        default:
          return false;
      }
    };
  }
  void TearDown() override {
    DocumentHooks::performKeyEquivalent = [](const void*) { return false; };
    document.reset();
    if (!controller) return;
    for (auto& d : controller->documents()) d->close();
    controller.reset();
    RunLoop::runUntil([] { return false; }, 0.2);
  }

  // Fills the editor page's memory until the watch ends its process.
  void endPage() {
    const auto before = WebProcessMemory::endings();
    evaluate(*document, fillMemory);
    EXPECT_TRUE(waitFor([&] { return WebProcessMemory::endings() > before; }, 120)) << "the page was not ended";
  }

  static inline bool desktop = false;
  std::unique_ptr<DocumentController> controller;
  fsys::path dir;
  std::shared_ptr<KXDocument> document;
  int quits = 0;
};

TEST_F(EndedPage, TheTrueNoticeStandsAndEveryKeyOfTheWindowWorks) {
  auto source = dir / "source";
  writeProject(source, "Saved");
  auto file = dir / "Ended.korvelx";
  makeZip(source, file);
  document = openWith(*controller, file);
  ASSERT_TRUE(document && waitForEditor(*document));
  GtkWindow* window = document->windowForSheet();
  GtkWidget* view = document->ostrelViewController().webViewController().webView().widget();
  ASSERT_TRUE(waitFor([&] { return gtk_window_is_active(window); }, 30));
  ASSERT_TRUE(editPage(*document, "Edited"));
  ASSERT_TRUE(writeChangesAndWait(*document));

  // Ended, loaded again, ended again: left ended.
  endPage();
  ASSERT_TRUE(waitFor([&] { return says(noticesOver(window), "loaded again with your document"); }, 60));
  ASSERT_TRUE(waitForEditor(*document)) << "the page did not come back";
  endPage();
  ASSERT_TRUE(waitFor([&] { return says(noticesOver(window), "was not loaded again"); }, 60));
  EXPECT_EQ(noticesOver(window).size(), 1u) << "a notice that is no longer true still stands";
  EXPECT_FALSE(document->ostrelViewController().isDocumentReady());

  // The person reads the notice and answers it, then has the keyboard in the page.
  ASSERT_TRUE(waitFor(noticeHasTheKeyboard, 30));
  ASSERT_EQ(testenv::xdotool("key Return"), 0);
  ASSERT_TRUE(waitFor([&] { return noticesOver(window).empty() && gtk_window_is_active(window); }, 30));
  gtk_widget_grab_focus(view);
  ASSERT_TRUE(waitFor([&] { return gtk_widget_has_focus(view); }, 10));

  ASSERT_EQ(testenv::xdotool("key ctrl+s"), 0);
  EXPECT_TRUE(waitFor([&] { return firstPageName(documentInZip(file)) == "Edited"; }, 60))
      << "Ctrl+S did not save: the file holds " << firstPageName(documentInZip(file));
  ASSERT_EQ(testenv::xdotool("key ctrl+q"), 0);
  EXPECT_TRUE(waitFor([&] { return quits == 1; }, 30)) << "Ctrl+Q did not reach the window's menu";
}

}  // namespace
