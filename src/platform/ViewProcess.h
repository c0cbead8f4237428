#pragma once
// Which process holds a web view's page, as the process itself tells it (ViewProcessExtension,
// loaded into every process of korvel's contexts): an end korvel's memory watch made is told from
// a crash beside it, and the watch allows that process what the view's page was given to draw.
// Main thread.

#include <cstddef>

typedef struct _WebKitWebView WebKitWebView;

namespace ViewProcess {

// What a page's process tells its view: its process id.
constexpr const char* messageName = "korvel-view-process";

// From now on the view hears which process holds its page, and keeps it.
void follow(WebKitWebView* view);
// Whether the process that held the view's page when it ended was ended by korvel's memory
// watch; `engineLimit` says the engine ended it for its own memory limit.
bool endedForMemory(WebKitWebView* view, bool engineLimit);

// What the view's page was given to draw of one kind (`what`: its design, its pictures, a
// render), in bytes its process may hold for it; the process holding the page is allowed the sum
// of its kinds for as long as the view lives (see WebProcessMemory::allow).
void allow(WebKitWebView* view, const char* what, std::size_t bytes);

}  // namespace ViewProcess
