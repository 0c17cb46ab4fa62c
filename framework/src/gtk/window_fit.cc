// A window's opening and minimum sizes, fitted to the screen it opens on.

#include <algorithm>

#include "app_core.h"

namespace fw::detail {
namespace {

// The work area (the screen less panels and docks) of the monitor a new
// window opens on: the primary one, else the first. Empty when none is known.
GdkRectangle work_area(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// `wanted`, but no more than `room` when the screen says how much room there is.
int fitted(double wanted, int room) {
  const int size = static_cast<int>(wanted);
  return room > 0 ? std::min(size, room) : size;
}

}  // namespace

void size_to_work_area(GtkWidget* window, const WindowConfig& config) {
  // A minimum larger than the screen would keep part of the window below its
  // edge for good, maximized or not; on a small screen the window fits it.
  const GdkRectangle area = work_area(window);
  gtk_window_set_default_size(GTK_WINDOW(window), fitted(config.width, area.width), fitted(config.height, area.height));
  if (config.min_width && config.min_height) {
    gtk_widget_set_size_request(window, fitted(*config.min_width, area.width), fitted(*config.min_height, area.height));
  }
}

}  // namespace fw::detail
