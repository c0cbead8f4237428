#pragma once
// A window that is never on a screen but lays out, realises and draws what it holds: web views
// that render or run without being shown, and tests under a virtual display. Main thread only.

typedef struct _GtkWidget GtkWidget;

class OffscreenWindow {
 public:
  // Not `shown`, the child has a place but is never mapped: it is laid out only when given a size
  // itself (gtk_widget_size_allocate), and a web view in it is a page no screen shows.
  OffscreenWindow(GtkWidget* child, int width, int height, bool shown = true);
  ~OffscreenWindow();
  OffscreenWindow(const OffscreenWindow&) = delete;
  OffscreenWindow& operator=(const OffscreenWindow&) = delete;

  GtkWidget* window() const { return window_; }

 private:
  GtkWidget* window_;
  GtkWidget* child_;
};
