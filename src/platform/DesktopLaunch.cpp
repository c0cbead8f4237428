/*
 * Starts a program for a URI, or for a list of files, through GIO. Desktop entries go through the
 * launch-as-manager call, so that releaseSignals runs in each forked child before exec and undoes
 * the terminal signal watching. Other app infos use the plain launch.
 */
#include "DesktopLaunch.h"

#include <gio/gdesktopappinfo.h>

#include "platform/GObjectPtr.h"
#include "platform/TerminalSignalWatch.h"

namespace {
void releaseSignals(gpointer) { TerminalSignalWatch::releaseInChild(); }

bool launchUris(GAppInfo* app, GList* uris, GError** error) {
  // A program activated over the session bus is started by the bus, not by korvel.
  if (G_IS_DESKTOP_APP_INFO(app))
    return g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), uris, nullptr, G_SPAWN_SEARCH_PATH,
                                                     releaseSignals, nullptr, nullptr, nullptr, error);
  return g_app_info_launch_uris(app, uris, nullptr, error);
}
}  // namespace

bool DesktopLaunch::openUri(const std::string& uri, GError** error) {
  GObjectPtr<GFile> file(g_file_new_for_uri(uri.c_str()));
  GObjectPtr<GAppInfo> app(g_file_query_default_handler(file.get(), nullptr, error));
  if (!app) return false;
  // A single list node on the stack borrows the string for the call; nothing is freed.
  GList uris = {const_cast<char*>(uri.c_str()), nullptr, nullptr};
  return launchUris(app.get(), &uris, error);
}

bool DesktopLaunch::launch(GAppInfo* app, GList* files, GError** error) {
  GList* uris = nullptr;
  // GIO launches by URI; each g_file_get_uri string is owned by the list and freed with g_free
  // below.
  for (GList* f = files; f; f = f->next) uris = g_list_append(uris, g_file_get_uri(G_FILE(f->data)));
  bool launched = launchUris(app, uris, error);
  g_list_free_full(uris, g_free);
  return launched;
}
