#pragma once
// Which process holds a web view's page, as the process itself tells it (ViewProcessExtension,
// loaded into every process of korvel's contexts): an end korvel's memory watch made is told from
// a crash beside it. Main thread.

typedef struct _WebKitWebView WebKitWebView;

namespace ViewProcess {

// What a page's process tells its view: its process id.
constexpr const char* messageName = "korvel-view-process";

// From now on the view hears which process holds its page, and keeps it.
void follow(WebKitWebView* view);
// Whether the process that held the view's page when it ended was ended by korvel's memory
// watch; `engineLimit` says the engine ended it for its own memory limit.
bool endedForMemory(WebKitWebView* view, bool engineLimit);

}  // namespace ViewProcess
