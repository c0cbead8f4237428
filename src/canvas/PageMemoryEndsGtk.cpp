#include <gtk/gtk.h>

#include "canvas/PageMemoryEnds.h"
#include "platform/RWLog.h"

void PageMemoryEnds::tell(GtkWidget* view, bool reloaded) {
  const AlertSpec notice = PageMemoryEnds::notice(reloaded);
  RWLog(notice.messageText + (reloaded ? " It was loaded again." : " It was not loaded again."), 3);
  // A page no one sees (tracking, a render) has no one to tell: the log says it.
  GtkWidget* top = view ? gtk_widget_get_toplevel(view) : nullptr;
  if (!top || !GTK_IS_WINDOW(top) || GTK_IS_OFFSCREEN_WINDOW(top) || !gtk_widget_get_visible(top)) return;
  Alert::shared().beginSheet(notice, GTK_WINDOW(top), [](int) {});
}
