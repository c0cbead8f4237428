#include <gtk/gtk.h>

#include "canvas/PageMemoryEnds.h"
#include "platform/RWLog.h"
#include "platform/RunLoop.h"

namespace {

// The newest notice says how the page is now: one told before it, still standing beneath it,
// would be read last and no longer be true, so it goes.
void beginNotice(GtkWidget* window, bool reloaded, const std::string& page) {
  for (bool earlier : {true, false})
    Alert::shared().endSheets(PageMemoryEnds::notice(earlier, page), GTK_WINDOW(window));
  Alert::shared().beginSheet(PageMemoryEnds::notice(reloaded, page), GTK_WINDOW(window), [](int) {});
}

struct Told {
  bool reloaded;
  std::string page;
};

// Told once the window has shown, on the main loop's next turn; the window is held until then.
void noticeOnShow(GtkWidget* window, gpointer data) {
  Told told = *static_cast<Told*>(data);
  g_object_ref(window);
  MainQueue::async([window, told] {
    if (gtk_widget_get_visible(window)) beginNotice(window, told.reloaded, told.page);
    g_object_unref(window);
  });
  g_signal_handlers_disconnect_by_data(window, data);  // frees `data`
}

}  // namespace

void PageMemoryEnds::tell(GtkWidget* view, bool reloaded, const std::string& page) {
  RWLog(PageMemoryEnds::notice(reloaded, page).messageText +
            (reloaded ? " It was loaded again." : " It was not loaded again."),
        3);
  // A page no one sees (tracking, a render) has no one to tell: the log says it.
  GtkWidget* top = view ? gtk_widget_get_toplevel(view) : nullptr;
  if (!top || !GTK_IS_WINDOW(top) || GTK_IS_OFFSCREEN_WINDOW(top)) return;
  if (gtk_widget_get_visible(top)) return beginNotice(top, reloaded, page);
  // A window not shown yet (a preview whose page ran before it came up) tells it as it shows.
  g_signal_connect_data(top, "show", G_CALLBACK(noticeOnShow), new Told{reloaded, page},
                        [](gpointer data, GClosure*) { delete static_cast<Told*>(data); }, G_CONNECT_DEFAULT);
}
