// Programs started for the person (the browser for a link, the program a file opens in) start as
// from the desktop, with no signal blocked, even when the thread that starts them has every
// signal blocked, as a GLib thread has.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/GtkPersonInterfaces.h"
#include "platform/RunLoop.h"
#include "platform/UrlOpener.h"
#include "platform/Workspace.h"
#include "support/TestEnvironment.h"

namespace {

std::string masksIn(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(DesktopLaunch, TheBrowserAndAFilesProgramStartWithNoSignalBlocked) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  installGtkPersonInterfaces();
  auto folder = testenv::freshFolder("desktop-launch");
  // The desktop's default browser and text editor: a program that notes its own signal masks.
  auto program = folder / "notes-masks";
  std::ofstream(program) << "#!/bin/sh\n"
                            "grep -E '^Sig(Blk|Ign):' /proc/self/status > \"" << (folder / "masks.tmp").string()
                         << "\"\nmv \"" << (folder / "masks.tmp").string() << "\" \"" << (folder / "masks").string()
                         << "\"\n";
  ::chmod(program.c_str(), 0700);
  auto applications = std::filesystem::path(g_get_user_data_dir()) / "applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "korvel-test-notes.desktop")
      << "[Desktop Entry]\nType=Application\nName=Notes Masks\nExec=" << program.string()
      << " %u\nMimeType=x-scheme-handler/http;text/plain;\n";
  std::ofstream(std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=korvel-test-notes.desktop\n"
         "text/plain=korvel-test-notes.desktop\n";
  auto text = folder / "notes.txt";
  std::ofstream(text) << "plain text\n";

  struct Case {
    const char* name;
    std::function<void()> open;
  } cases[] = {
      {"a link", [] { UrlOpener::open("http://127.0.0.1:9/a-link"); }},
      {"a file", [&] { EXPECT_TRUE(Workspace::shared().openFile(text)); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder / "masks");
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    c.open();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(RunLoop::runUntil([&] { return std::filesystem::exists(folder / "masks"); }, 30));
    std::string masks = masksIn(folder / "masks");
    EXPECT_NE(masks.find("SigBlk:\t0000000000000000\n"), std::string::npos) << masks;
    EXPECT_NE(masks.find("SigIgn:\t0000000000000000\n"), std::string::npos) << masks;
  }
}
