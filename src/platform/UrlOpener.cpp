/*
 * Opens an address through the handler when one is set, and otherwise through the desktop's
 * launcher, logging any failure.
 */
#include "UrlOpener.h"

#include <gio/gio.h>

#include "platform/DesktopLaunch.h"
#include "platform/RWLog.h"

namespace {
std::function<void(const std::string&)>& handler() {
  static std::function<void(const std::string&)> h;
  return h;
}
}  // namespace

void UrlOpener::open(const std::string& url) {
  // An empty function counts as no handler, so setting one restores the launcher.
  if (handler()) {
    handler()(url);
    return;
  }
  GError* error = nullptr;
  if (!DesktopLaunch::openUri(url, &error)) {
    RWLog(std::string("Could not open address: ") + (error ? error->message : "unknown error"), 3);
    g_clear_error(&error);
  }
}

void UrlOpener::setHandler(std::function<void(const std::string&)> h) { handler() = std::move(h); }
