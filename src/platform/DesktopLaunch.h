#pragma once
// Starts the desktop's programs for the person (the browser, the program a file opens in). Each
// starts as from the desktop, with no signal blocked, whichever thread of korvel's starts it.
// Main thread only.

#include <string>

#include <gio/gio.h>

namespace DesktopLaunch {
// The default program for the address's scheme, or for the file it names.
bool openUri(const std::string& uri, GError** error);
// `app` with the given files.
bool launch(GAppInfo* app, GList* files, GError** error);
}  // namespace DesktopLaunch
