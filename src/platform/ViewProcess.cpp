#include "platform/ViewProcess.h"

#include <webkit2/webkit2.h>

#include <cstring>

#include "platform/WebProcessMemory.h"

namespace ViewProcess {

namespace {

constexpr const char* heldBy = "korvel-view-process";

gboolean heard(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), messageName) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT32)) return TRUE;
  g_object_set_data(G_OBJECT(view), heldBy, GINT_TO_POINTER(g_variant_get_int32(parameters)));
  return TRUE;
}

}  // namespace

void follow(WebKitWebView* view) { g_signal_connect(view, "user-message-received", G_CALLBACK(heard), nullptr); }

bool endedForMemory(WebKitWebView* view, bool engineLimit) {
  if (engineLimit) return true;
  // A view that never heard its process (the page had not started) counts none as the watch's.
  const pid_t pid = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), heldBy));
  return pid > 0 && WebProcessMemory::ended(pid);
}

}  // namespace ViewProcess
