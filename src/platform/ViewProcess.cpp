#include "platform/ViewProcess.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "platform/WebProcessMemory.h"

namespace ViewProcess {

namespace {

constexpr const char* stateKey = "korvel-view-process";

// What a view knows of its page's process. Lives as long as the view.
struct State {
  pid_t pid = 0;
  std::map<std::string, std::size_t> given;

  void tellWatch(WebKitWebView* view) const {
    if (pid <= 0) return;
    std::size_t bytes = 0;
    for (const auto& [what, size] : given) bytes += size;
    WebProcessMemory::allow(reinterpret_cast<std::uintptr_t>(view), pid, bytes);
  }
};

State& stateOf(WebKitWebView* view) {
  auto* state = static_cast<State*>(g_object_get_data(G_OBJECT(view), stateKey));
  if (state) return *state;
  state = new State;
  g_object_set_data_full(G_OBJECT(view), stateKey, state, [](gpointer data) { delete static_cast<State*>(data); });
  // The view's address is its holder's name: forgotten before another view may take it.
  g_object_weak_ref(
      G_OBJECT(view), [](gpointer, GObject* gone) { WebProcessMemory::forget(reinterpret_cast<std::uintptr_t>(gone)); },
      nullptr);
  return *state;
}

gboolean heard(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), messageName) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT32)) return TRUE;
  auto& state = stateOf(view);
  state.pid = g_variant_get_int32(parameters);
  state.tellWatch(view);
  return TRUE;
}

}  // namespace

void follow(WebKitWebView* view) {
  stateOf(view);
  g_signal_connect(view, "user-message-received", G_CALLBACK(heard), nullptr);
}

bool endedForMemory(WebKitWebView* view, bool engineLimit) {
  if (engineLimit) return true;
  // A view that never heard its process (the page had not started) counts none as the watch's.
  const pid_t pid = stateOf(view).pid;
  return pid > 0 && WebProcessMemory::ended(pid);
}

void allow(WebKitWebView* view, const char* what, std::size_t bytes) {
  if (!view) return;
  auto& state = stateOf(view);
  state.given[what] = bytes;
  state.tellWatch(view);
}

}  // namespace ViewProcess
