/*
 * Remembers a window's size and maximized state from one run to the next. remember_window_size
 * starts core.remembered from the config and, when a saved size can be read, replaces it with that
 * size fitted to the screen and applies it. It then connects two handlers that keep
 * core.remembered current as the user resizes or maximizes. save_window_size writes
 * core.remembered to core.size_file. Both handlers get &core as their data, so the WindowCore must
 * stay alive as long as the window can send these signals.
 */
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app_core.h"
#include "c_entry.h"
#include "glib/glib_ptr.h"

namespace fw::detail {
namespace {

// Records only the maximized bit and returns FALSE, so the event still reaches other handlers.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  guard_c_entry("the window-state handler", [&] {
    static_cast<WindowCore*>(data)->remembered.maximized =
        (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  });
  return FALSE;
}

// The size the user gave the window; a maximized window keeps the size it
// goes back to.
void on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer data) {
  guard_c_entry("the window's size handler", [&] {
    auto& remembered = static_cast<WindowCore*>(data)->remembered;
    if (!remembered.maximized) gtk_window_get_size(GTK_WINDOW(widget), &remembered.width, &remembered.height);
  });
}

// A rectangle of zeros means no monitor was found; the caller reads a zero width or height as
// unknown.
GdkRectangle screen_work_area(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

void remember_window_size(WindowCore& core, const WindowConfig& config, std::filesystem::path file) {
  auto* window = GTK_WINDOW(core.window);
  core.size_file = std::move(file);
  // These config values stand when no saved size can be read, and they are what gets saved if the
  // user never resizes.
  core.remembered = {static_cast<int>(config.width), static_cast<int>(config.height), config.maximized};
  if (auto saved = read_remembered_size(core.size_file)) {
    const GdkRectangle area = screen_work_area(window);
    // A missing minimum becomes 1. An unknown screen side takes the saved value as its room, so it
    // cannot shrink that side: a saved 1600x900 with no monitor keeps 1600x900.
    core.remembered = fit_remembered_size(*saved, static_cast<int>(config.min_width.value_or(1)),
                                          static_cast<int>(config.min_height.value_or(1)),
                                          area.width > 0 ? area.width : saved->width,
                                          area.height > 0 ? area.height : saved->height);
    gtk_window_set_default_size(window, core.remembered.width, core.remembered.height);
    if (core.remembered.maximized) gtk_window_maximize(window);
  }
  g_signal_connect(core.window, "window-state-event", G_CALLBACK(on_window_state), &core);
  g_signal_connect(core.window, "size-allocate", G_CALLBACK(on_size_allocate), &core);
}

void save_window_size(const WindowCore& core) {
  // An empty path means remember_window_size never ran for this window, so there is nothing to
  // write.
  if (core.size_file.empty()) return;
  const std::string text = format_remembered_size(core.remembered);
  // The result is not checked; a directory that cannot be made shows up as the write below
  // failing.
  g_mkdir_with_parents(core.size_file.parent_path().c_str(), 0700);
  // Written to a new file that then replaces the old one: a crash midway
  // leaves the old file, never half of the new one.
  GErrorPtr error;
  if (!g_file_set_contents(core.size_file.c_str(), text.data(), static_cast<gssize>(text.size()), error.out())) {
    std::fprintf(stderr, "could not keep the window size: %s\n", error_text(error.get(), "unknown reason").c_str());
  }
}

}  // namespace fw::detail
