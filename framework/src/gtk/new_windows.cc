#include <algorithm>
#include <memory>
#include <string>

#include "app_core.h"
#include "c_entry.h"
#include "glib/glib_ptr.h"

namespace fw::detail {
namespace {

// "scheme://host:port" as WebKit compares origins; empty for an address
// without one (mailto:, about:blank).
std::string origin_of(const char* uri) {
  if (!uri) return {};
  const auto origin = adopt(webkit_security_origin_new_for_uri(uri));
  if (!origin) return {};
  const auto text = adopt(webkit_security_origin_to_string(origin.get()));
  return text ? std::string(text.get()) : std::string();
}

void forget(AppCore& app, const WindowCore& window) {
  std::lock_guard lock(app.windows_mutex);
  std::erase_if(app.windows, [&](const auto& held) { return held.get() == &window; });
}

void close_opened(AppCore& app, const std::shared_ptr<WindowCore>& window) {
  forget(app, *window);
  destroy_window(*window);
}

// The page called window.close(), or the user closed the window: only this
// window goes, the application runs on.
void on_opened_close(WebKitWebView*, gpointer data) {
  guard_c_entry("an opened window's close handler", [data] {
    auto* link = static_cast<WindowSignalLink*>(data);
    auto window = link->window.lock();
    // Letting go for a quit: it goes with the application, or stays with it.
    if (window && !page_agreed_to_close(*link->app, *window)) close_opened(*link->app, window);
  });
}

gboolean on_opened_delete(GtkWidget*, GdkEvent*, gpointer data) {
  guard_c_entry("an opened window's delete handler", [data] {
    auto* link = static_cast<WindowSignalLink*>(data);
    if (auto window = link->window.lock()) close_opened(*link->app, window);
  });
  return TRUE;
}

// WebKit asks for the window to be shown once the page's opening has been
// decided (features, size); not before.
void on_ready_to_show(WebKitWebView*, gpointer data) {
  guard_c_entry("an opened window's ready-to-show handler", [data] {
    auto window = static_cast<WindowSignalLink*>(data)->window.lock();
    if (window && window->window) gtk_widget_show_all(window->window);
  });
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

// A window of the application's own for a page that `opener` opened: a web
// view related to the opener's (same web process, so the page keeps its
// `opener`), under the same navigation and drop rules. WebKit builds its page
// from the opener's configuration, script set included, so the bridge's
// calls from it arrive as the opener's, with the opened page's own address:
// a page of the service, which the bridge refuses.
std::shared_ptr<WindowCore> open_window(AppCore& app, const WindowCore& opener) {
  static unsigned opened = 0;
  auto core = std::make_shared<WindowCore>();
  core->label = opener.label + "/opened-" + std::to_string(++opened);
  core->own_scheme = opener.own_scheme;
  core->new_window_origin = opener.new_window_origin;
  core->own_page = false;
  core->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener.view, "settings",
                                            webkit_web_view_get_settings(opener.view), nullptr));
  core->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(opener.window), &width, &height);
  gtk_window_set_default_size(GTK_WINDOW(core->window), width, height);
  gtk_window_set_title(GTK_WINDOW(core->window), gtk_window_get_title(GTK_WINDOW(opener.window)));
  GList* icons = gtk_window_get_icon_list(GTK_WINDOW(opener.window));
  gtk_window_set_icon_list(GTK_WINDOW(core->window), icons);
  g_list_free(icons);
  gtk_container_add(GTK_CONTAINER(core->window), add_browser_keys(core->view));
  guard_navigation(app, core);
  guard_drops(core);
  track_page(core);
  watch_leave_prompts(app, core, false);
  connect_window_signal(app, core, core->view, "ready-to-show", G_CALLBACK(on_ready_to_show));
  connect_window_signal(app, core, core->view, "close", G_CALLBACK(on_opened_close));
  connect_window_signal(app, core, core->view, "create", G_CALLBACK(on_create));
  connect_window_signal(app, core, core->window, "delete-event", G_CALLBACK(on_opened_delete));
  core->open = true;
  std::lock_guard lock(app.windows_mutex);
  app.windows.push_back(core);
  return core;
}

// A page may open a window only on the address the application allowed, and
// only right after the user's click, as a browser's pop-up blocker does.
// Anything else opens nothing: WebKit takes no view for a refusal.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  return guard_c_entry(
      "the new-window handler",
      [&]() -> GtkWidget* {
        auto* link = static_cast<WindowSignalLink*>(data);
        const auto opener = link->window.lock();
        if (!opener || !opener->view || link->app->exit_requested || opener->new_window_origin.empty()) return nullptr;
        if (!webkit_navigation_action_is_user_gesture(action)) return nullptr;
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (origin_of(uri) != opener->new_window_origin) return nullptr;
        return GTK_WIDGET(open_window(*link->app, *opener)->view);
      },
      static_cast<GtkWidget*>(nullptr));
}

}  // namespace

void handle_new_windows(AppCore& app, const std::shared_ptr<WindowCore>& window) {
  connect_window_signal(app, window, window->view, "create", G_CALLBACK(on_create));
}

}  // namespace fw::detail

namespace fw {

Status Window::open_windows_for(std::string url) const {
  if (!core_->open) return fail("window " + core_->label + " is closed");
  auto origin = detail::origin_of(url.c_str());
  if (origin.empty()) return fail("no origin: " + url);
  detail::run_on_main([core = core_, origin = std::move(origin)] { core->new_window_origin = origin; });
  return {};
}

}  // namespace fw
