// Window and web-view queries, read from GTK when asked. Positions and sizes
// are in logical pixels; the scale factor converts them to device pixels.

#include <gtk/gtk.h>

#include "app_bridge.h"
#include "glib/glib_ptr.h"

namespace fw::detail {
namespace {

using nlohmann::json;

// The JSON shapes shared by every position and size reply: {"x","y"} and {"width","height"}.
json point(int x, int y) { return {{"x", x}, {"y", y}}; }
json size(int width, int height) { return {{"width", width}, {"height", height}}; }

// A null monitor becomes JSON null. The name is the monitor's model, or null when GDK reports
// none. Geometry and work area are both reported, each as a position and a size.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json()},
          {"position", point(geometry.x, geometry.y)},
          {"size", size(geometry.width, geometry.height)},
          {"work_area", {{"position", point(work.x, work.y)}, {"size", size(work.width, work.height)}}},
          {"scale_factor", gdk_monitor_get_scale_factor(monitor)}};
}

// Before the window is realized it has no GdkWindow, so the state is empty and every flag tested
// against it reads false.
GdkWindowState state_of(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// Registers `name` as a query of the target window: args {"label"?} picks the
// window, the caller's own by default.
template <class Query>
void window_query(OperationTable& table, const std::string& name, Query query) {
  // Each request looks up its target window afresh, so a query registered once serves every
  // window.
  table[name] = [query](BridgeRequest r) {
    auto window = target_window(r);
    // This fails when no open window has the label, or when the found core has no widget. Without
    // a label the message ends in an empty name: "no window labelled ".
    if (!window || !window->window) {
      return r.reply.fail("no window labelled " + r.args.value("label", std::string()));
    }
    r.reply.ok(query(*window, r.args));
  };
}

// Once realized, the origin is the screen position of the window's own area. Before that, GTK's
// stored window position is used instead.
json inner_position(const WindowCore& w, const json&) {
  int x = 0, y = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(w.window)) {
    gdk_window_get_origin(gdk, &x, &y);
  } else {
    gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
  }
  return point(x, y);
}

// The frame extents include the window manager's decorations. Unrealized, the position and content
// size are used. The rectangle starts zeroed, so any field GTK does not set reads 0.
GdkRectangle frame_of(const WindowCore& w) {
  GdkRectangle frame{};
  if (GdkWindow* gdk = gtk_widget_get_window(w.window)) {
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    gtk_window_get_position(GTK_WINDOW(w.window), &frame.x, &frame.y);
    gtk_window_get_size(GTK_WINDOW(w.window), &frame.width, &frame.height);
  }
  return frame;
}

// This is null until the window is realized, which makes the monitor queries answer JSON null.
GdkMonitor* monitor_of(const WindowCore& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  return gdk ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
}

// Dark wins when either source says so: the prefer-dark setting, or a theme name such as
// "Adwaita-dark". GPtr frees the copy of the theme name that g_object_get returns.
bool prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean dark = FALSE;
  GPtr<char> theme;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", theme.out(), nullptr);
  const bool dark_theme = theme && std::string_view(theme.get()).ends_with("-dark");
  return dark || dark_theme;
}

}  // namespace

// A missing or null label picks the request's own window. Otherwise the app's windows are searched
// under windows_mutex, and the first open window with that label wins. Closed windows are skipped,
// and null is returned when none matches.
std::shared_ptr<WindowCore> target_window(const BridgeRequest& request) {
  const auto label = request.args.find("label");
  if (label == request.args.end() || label->is_null()) return std::static_pointer_cast<WindowCore>(request.window);
  const std::string wanted = label->get<std::string>();
  const AppCore& app = app_of(request);
  std::lock_guard lock(app.windows_mutex);
  for (const auto& window : app.windows) {
    if (window->label == wanted && window->open) return window;
  }
  return nullptr;
}

void add_window_operations(OperationTable& table) {
  // Only open windows are listed, in the order app.windows holds them, and the lock is held while
  // reading.
  table["window|get_all_windows"] = [](BridgeRequest r) {
    json labels = json::array();
    const AppCore& app = app_of(r);
    std::lock_guard lock(app.windows_mutex);
    for (const auto& window : app.windows) {
      if (window->open) labels.push_back(window->label);
    }
    r.reply.ok(labels);
  };
  window_query(table, "window|title", [](const WindowCore& w, const json&) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w.window));
    return json(title ? title : "");
  });
  // This reads the desktop settings and not the window, so every window gives the same answer.
  window_query(table, "window|theme", [](const WindowCore&, const json&) { return json(prefers_dark() ? "dark" : "light"); });
  window_query(table, "window|scale_factor",
               [](const WindowCore& w, const json&) { return json(gtk_widget_get_scale_factor(w.window)); });
  window_query(table, "window|inner_position", inner_position);
  window_query(table, "window|outer_position", [](const WindowCore& w, const json&) {
    const auto frame = frame_of(w);
    return point(frame.x, frame.y);
  });
  window_query(table, "window|inner_size", [](const WindowCore& w, const json&) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return size(width, height);
  });
  window_query(table, "window|outer_size", [](const WindowCore& w, const json&) {
    const auto frame = frame_of(w);
    return size(frame.width, frame.height);
  });
  window_query(table, "window|is_fullscreen",
               [](const WindowCore& w, const json&) { return json((state_of(w.window) & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
  window_query(table, "window|is_minimized",
               [](const WindowCore& w, const json&) { return json((state_of(w.window) & GDK_WINDOW_STATE_ICONIFIED) != 0); });
  window_query(table, "window|is_maximized",
               [](const WindowCore& w, const json&) { return json(gtk_window_is_maximized(GTK_WINDOW(w.window)) != 0); });
  window_query(table, "window|is_focused",
               [](const WindowCore& w, const json&) { return json(gtk_window_is_active(GTK_WINDOW(w.window)) != 0); });
  window_query(table, "window|is_decorated",
               [](const WindowCore& w, const json&) { return json(gtk_window_get_decorated(GTK_WINDOW(w.window)) != 0); });
  window_query(table, "window|is_resizable",
               [](const WindowCore& w, const json&) { return json(gtk_window_get_resizable(GTK_WINDOW(w.window)) != 0); });
  // GTK 3 has no separate maximize or minimize switch: a window can be
  // maximized when it can be resized, and can always be minimized.
  window_query(table, "window|is_maximizable",
               [](const WindowCore& w, const json&) { return json(gtk_window_get_resizable(GTK_WINDOW(w.window)) != 0); });
  // Always true, as explained above.
  window_query(table, "window|is_minimizable", [](const WindowCore&, const json&) { return json(true); });
  window_query(table, "window|is_closable",
               [](const WindowCore& w, const json&) { return json(gtk_window_get_deletable(GTK_WINDOW(w.window)) != 0); });
  window_query(table, "window|is_visible",
               [](const WindowCore& w, const json&) { return json(gtk_widget_is_visible(w.window) != 0); });
  window_query(table, "window|is_enabled",
               [](const WindowCore& w, const json&) { return json(gtk_widget_get_sensitive(w.window) != 0); });
  window_query(table, "window|is_always_on_top",
               [](const WindowCore& w, const json&) { return json((state_of(w.window) & GDK_WINDOW_STATE_ABOVE) != 0); });
  // Returns null when the window is not realized; see monitor_of.
  window_query(table, "window|current_monitor", [](const WindowCore& w, const json&) { return monitor_json(monitor_of(w)); });
  window_query(table, "window|primary_monitor", [](const WindowCore& w, const json&) {
    return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(w.window)));
  });
  window_query(table, "window|monitor_from_point", [](const WindowCore& w, const json& args) {
    // "x" and "y" are required integers; a missing one throws from `at`.
    const int x = args.at("x").get<int>(), y = args.at("y").get<int>();
    return monitor_json(gdk_display_get_monitor_at_point(gtk_widget_get_display(w.window), x, y));
  });
  window_query(table, "window|available_monitors", [](const WindowCore& w, const json&) {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    json monitors = json::array();
    // Monitors are listed in the display's own index order, from 0 to one less than its count.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return monitors;
  });
  // The position comes from the display's default seat pointer, in screen coordinates. It is null
  // when there is no seat or no pointer.
  window_query(table, "window|cursor_position", [](const WindowCore& w, const json&) -> json {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return point(x, y);
  });
  // A window that cannot be resized is left as it is, which matches is_maximizable. The reply is
  // JSON null either way.
  window_query(table, "window|internal_toggle_maximize", [](const WindowCore& w, const json&) {
    GtkWindow* window = GTK_WINDOW(w.window);
    if (!gtk_window_get_resizable(window)) return json();
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return json();
  });
}

void add_webview_operations(OperationTable& table) {
  // There is one entry per open window, and both labels are that window's label.
  table["webview|get_all_webviews"] = [](BridgeRequest r) {
    // Each window has one web view, known by its window's label.
    json views = json::array();
    const AppCore& app = app_of(r);
    std::lock_guard lock(app.windows_mutex);
    for (const auto& window : app.windows) {
      if (window->open) views.push_back({{"label", window->label}, {"window_label", window->label}});
    }
    r.reply.ok(views);
  };
  window_query(table, "webview|webview_position", [](const WindowCore& w, const json&) {
    GtkAllocation area;
    // Read from the view's allocation, so the answer reflects GTK's last layout rather than the
    // window's geometry.
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &area);
    return point(area.x, area.y);
  });
  window_query(table, "webview|webview_size", [](const WindowCore& w, const json&) {
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &area);
    return size(area.width, area.height);
  });
  // Without developer extras (the shipped build) there is no inspector, so the
  // toggle is admitted and changes nothing.
  window_query(table, "webview|internal_toggle_devtools", [](const WindowCore& w, const json&) {
    // An inspector with its own web view is open, so it is closed; otherwise it is shown.
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    if (!webkit_settings_get_enable_developer_extras(settings)) return json();
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return json();
  });
}

}  // namespace fw::detail
