// Loaded into every web process of korvel's contexts: each page tells its view which process
// holds it, so that korvel tells a process its memory watch ended from one that crashed beside
// it. Built without sanitizers, as the engine's processes are.
#include <unistd.h>

#include <webkit2/webkit-web-extension.h>

#include "platform/ViewProcess.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     auto* message = webkit_user_message_new(ViewProcess::messageName, g_variant_new_int32(getpid()));
                     webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
                   }),
                   nullptr);
}
