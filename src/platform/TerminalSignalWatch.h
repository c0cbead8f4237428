#pragma once
// SIGHUP (the terminal closed), SIGINT (Ctrl+C in it) and SIGTERM (a logout, a shutdown, a shell's
// kill %1) often go to the whole process group: korvel and the web engine's processes, which would
// end at once and take the pages' edits with them. Blocked before any library starts a thread
// (holdFromStart, from the executable's earliest initializer), they stay blocked in every thread
// and in the engine's processes, and korvel alone hears them, on the main loop. A thread that
// unblocks them anyway meets a handler that passes the signal on to the same watch.

#include <functional>
#include <memory>

#include <glib.h>

#include "platform/UniqueFd.h"

class TerminalSignalWatch {
 public:
  // Before any other thread exists. Async-signal-safe; safe to call again.
  static void holdFromStart();
  // Between fork and exec of a program started for its own sake (a browser, a tool): it starts
  // with no signal blocked or ignored, whatever the thread that started it had. Async-signal-safe.
  static void releaseInChild();
  // `heard` runs on the main loop once for each signal, until the watch goes. None when the
  // system gives no descriptor (the signals then stay blocked and unheard).
  static std::unique_ptr<TerminalSignalWatch> create(std::function<void()> heard);
  ~TerminalSignalWatch();
  TerminalSignalWatch(const TerminalSignalWatch&) = delete;
  TerminalSignalWatch& operator=(const TerminalSignalWatch&) = delete;

 private:
  TerminalSignalWatch(UniqueFd fd, std::function<void()> heard);
  static gboolean readable(gint fd, GIOCondition, gpointer data);
  static gboolean handled(gint fd, GIOCondition, gpointer data);

  UniqueFd fd_;
  std::function<void()> heard_;
  guint source_ = 0;
  guint handledSource_ = 0;
};
