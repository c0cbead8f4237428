#pragma once
// SIGHUP (the terminal closed) and SIGINT (Ctrl+C in it) go to the terminal's whole process group:
// korvel and the web engine's processes, which would end at once and take the pages' edits with
// them. Blocked from the start of the process, they stay blocked in every thread and process
// started afterwards, and korvel alone hears them, on the main loop, through a descriptor.
// Main thread only; holdFromChildren() before any other thread starts.

#include <functional>
#include <memory>

#include <glib.h>

#include "platform/UniqueFd.h"

class TerminalSignalWatch {
 public:
  static void holdFromChildren();
  // `heard` runs on the main loop for each signal, until the watch goes. None when the system
  // gives no descriptor (the signals then stay blocked and unheard).
  static std::unique_ptr<TerminalSignalWatch> create(std::function<void()> heard);
  ~TerminalSignalWatch();
  TerminalSignalWatch(const TerminalSignalWatch&) = delete;
  TerminalSignalWatch& operator=(const TerminalSignalWatch&) = delete;

 private:
  TerminalSignalWatch(UniqueFd fd, std::function<void()> heard);
  static gboolean readable(gint fd, GIOCondition, gpointer data);

  UniqueFd fd_;
  std::function<void()> heard_;
  guint source_ = 0;
};
