#pragma once
// A third-party widget in a hosted page: a frame of another origin, whose whole box is a link
// that targets the whole window, clicked by the person with the real pointer (PrivateDesktop).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "support/PrivateDesktop.h"

// The widget's page, linking to `address`.
inline std::string widgetLinkingTo(const std::string& address) {
  return "<!DOCTYPE html><html><body style='margin:0'><a target=_top href='" + address +
         "' style='display:block;width:100vw;height:100vh;background:#fc0'>open</a></body></html>";
}

// Script for the hosting page: the widget's frame at its top left corner, 300 by 200; sets
// window.widgetLoaded once the frame has loaded.
inline std::string widgetInsertion(const std::string& frameAddress) {
  return "var f = document.createElement('iframe'); f.src = '" + frameAddress +
         "'; f.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px;border:0;z-index:2147483647';"
         " f.onload = function () { window.widgetLoaded = true; }; document.body.appendChild(f); true";
}

// The person clicks the widget in `view`.
inline void clickWidget(GtkWidget* view) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  gtk_window_present(GTK_WINDOW(top));
  int wx = 0, wy = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(view, top, 150, 100, &wx, &wy);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  EXPECT_EQ(testenv::xdotool("mousemove --sync " + std::to_string(ox + wx) + " " + std::to_string(oy + wy) +
                             " click 1"),
            0);
}
