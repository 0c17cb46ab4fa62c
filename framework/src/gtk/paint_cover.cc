#include <memory>
#include <string>

#include "app_core.h"
#include "c_entry.h"
#include "glib/glib_ptr.h"

namespace fw::detail {
namespace {

// The longest a picture covers the window: a page that never paints content
// (no text, no image) is shown after this anyway.
constexpr guint kCoverLimitMs = 10000;

constexpr char kPaintWorld[] = "paint-watch";
constexpr char kPaintHandler[] = "pagePainted";

// Tells the native side when a page (not one of the application's own) has
// painted its first content. Runs in a world of its own, at the start of
// every main-frame document.
std::string paint_watch_script(const std::string& own_scheme) {
  return "if (location.protocol !== '" + own_scheme + ":') {\n"
         "  new PerformanceObserver((list, observer) => {\n"
         "    if (!list.getEntriesByName('first-contentful-paint').length) return;\n"
         "    observer.disconnect();\n"
         "    webkit.messageHandlers." + std::string(kPaintHandler) + ".postMessage('');\n"
         "  }).observe({ type: 'paint', buffered: true });\n"
         "}\n";
}

void uncover(WindowCore& window) {
  if (window.cover_bound) g_source_remove(window.cover_bound);
  window.cover_bound = 0;
  if (window.cover) gtk_widget_destroy(window.cover);
  window.cover = nullptr;
}

gboolean on_cover_bound(gpointer data) {
  guard_c_entry("the cover's bound", [data] {
    auto* window = static_cast<WindowCore*>(data);
    window->cover_bound = 0;
    uncover(*window);
  });
  return G_SOURCE_REMOVE;
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  guard_c_entry("the page-painted handler", [data] { uncover(*static_cast<WindowCore*>(data)); });
}

void on_cover_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  guard_c_entry("the cover's web-process handler", [data] { uncover(*static_cast<WindowCore*>(data)); });
}

// A picture of what the view shows on screen now goes over it. Read back
// from the window system: WebKit's own snapshot of a page comes out blank
// where it composites in hardware. Where the screen cannot be read back
// (Wayland), nothing covers the view.
void cover(WindowCore& window) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window.view));
  if (!shown || !window.cover_overlay || window.cover || !gtk_widget_get_mapped(GTK_WIDGET(window.view))) return;
  const auto picture = adopt(gdk_pixbuf_get_from_window(shown, 0, 0, gdk_window_get_width(shown),
                                                        gdk_window_get_height(shown)));
  if (!picture) return;
  window.cover = gtk_image_new_from_pixbuf(picture.get());
  gtk_overlay_add_overlay(GTK_OVERLAY(window.cover_overlay), window.cover);
  gtk_widget_show(window.cover);
  window.cover_bound = g_timeout_add(kCoverLimitMs, on_cover_bound, &window);
}

}  // namespace

GtkWidget* add_paint_cover(const std::shared_ptr<WindowCore>& window, GtkWidget* content) {
  window->cover_overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window->cover_overlay), content);
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(window->view);
  const std::string source = paint_watch_script(window->own_scheme);
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPaintWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kPaintHandler, kPaintWorld);
  g_signal_connect(manager, (std::string("script-message-received::") + kPaintHandler).c_str(),
                   G_CALLBACK(on_painted), window.get());
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_cover_process_ended), window.get());
  return window->cover_overlay;
}

void end_paint_cover(WindowCore& window) {
  if (!window.cover_overlay || !window.view) return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(window.view);
  g_signal_handlers_disconnect_by_data(manager, &window);
  uncover(window);
}

}  // namespace fw::detail

namespace fw {

Status Window::cover_until_next_page_paints() const {
  if (!core_->open) return fail("window " + core_->label + " is closed");
  detail::run_on_main([core = core_] {
    if (core->view) detail::cover(*core);
  });
  return {};
}

}  // namespace fw
