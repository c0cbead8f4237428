/*
 * Puts a child widget in an offscreen toplevel of the given size; the destructor detaches the
 * child before destroying the window and dropping the reference taken here.
 */
#include "OffscreenWindow.h"

#include <gtk/gtk.h>

OffscreenWindow::OffscreenWindow(GtkWidget* child, int width, int height, bool shown)
    : window_(gtk_offscreen_window_new()), child_(child) {
  // Our own reference keeps the window alive until the destructor's unref, after its destroy.
  g_object_ref_sink(window_);
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_widget_set_size_request(child_, width, height);
  gtk_container_add(GTK_CONTAINER(window_), child_);
  // Showing only the child leaves the window unmapped.
  if (shown) gtk_widget_show_all(window_);
  else gtk_widget_show(child_);
}

OffscreenWindow::~OffscreenWindow() {
  // The child belongs to its owner; only our hold on it goes.
  if (gtk_widget_get_parent(child_) == window_) gtk_container_remove(GTK_CONTAINER(window_), child_);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}
