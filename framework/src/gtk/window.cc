#include <gtk/gtk.h>
#include <jsc/jsc.h>

#include <string>

#include "app_core.h"
#include "app_bridge.h"
#include "c_entry.h"
#include "glib/glib_ptr.h"

namespace fw {
namespace detail {
namespace {

void paint_background_until_first_frame(GtkWidget* window, const std::string& colour) {
  if (colour.empty()) return;
  // A CSS background on the window itself: WebKit's own background colour does
  // not cover the frames before its first paint.
  auto css = adopt(gtk_css_provider_new());
  const std::string rule = "window { background-color: " + colour + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_icons(GtkWindow* window, const std::vector<RgbaImage>& icons) {
  std::vector<GPtr<GdkPixbuf>> pixbufs;
  GList* list = nullptr;
  for (const auto& icon : icons) {
    pixbufs.push_back(adopt(gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                     icon.width * 4, nullptr, nullptr)));
    list = g_list_append(list, pixbufs.back().get());
  }
  if (list) gtk_window_set_icon_list(window, list);  // takes references of its own
  g_list_free(list);
}

GPtr<WebKitSettings> settings_for(const WindowConfig& config) {
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), config.javascript);
  // The shipped build has no web inspector: no context-menu entry, no shortcut.
  webkit_settings_set_enable_developer_extras(settings.get(), config.devtools);
  return settings;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The application decides what closing means: it ends the application,
  // through the same exit path as every other way to quit.
  guard_c_entry("the window's delete handler", [data] { ask_pages_then_exit(*static_cast<AppCore*>(data)); });
  return TRUE;
}

}  // namespace

std::shared_ptr<WindowCore> create_window(AppCore& app, const WindowConfig& config) {
  auto core = std::make_shared<WindowCore>();
  core->label = config.label;
  core->own_scheme = app.context.config.scheme;

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  size_to_work_area(widget, config);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focus);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  set_icons(window, app.context.window_icons);
  paint_background_until_first_frame(widget, config.first_paint_background);

  const auto settings = settings_for(config);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context.get(), "settings", settings.get(), nullptr));
  // The web view's own background shows between a page's load and its first
  // paint (a white frame by default); it takes the window's colour.
  GdkRGBA background;
  if (!config.first_paint_background.empty() && gdk_rgba_parse(&background, config.first_paint_background.c_str())) {
    webkit_web_view_set_background_color(view, &background);
  }
  core->window = widget;
  core->view = view;
  gtk_container_add(GTK_CONTAINER(widget), add_browser_keys(view));
  // The page takes the keys from the start, as in a browser: a keyboard user
  // can act on it without clicking into it first.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  attach_bridge(app, core);
  guard_navigation(app, core);
  guard_drops(core);
  track_page(core);
  hold_own_page_until_painted(core);
  handle_new_windows(app, core);
  watch_leave_prompts(app, core, true);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &app);

  const std::string url = app.context.config.scheme + "://localhost/" + config.url;
  webkit_web_view_load_uri(view, url.c_str());
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.visible) gtk_widget_show_all(widget);
  core->open = true;
  return core;
}

void hide_windows(const std::vector<std::shared_ptr<WindowCore>>& windows) {
  for (const auto& window : windows) {
    if (window->window) gtk_widget_hide(window->window);
  }
  // Sent now, not when the loop next runs: the exit handling that follows may
  // keep the loop busy for a while.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void end_dialogs() {
  GList* toplevels = gtk_window_list_toplevels();
  // Held while answering: an answer may destroy other windows of the list.
  std::vector<GPtr<GtkWidget>> dialogs;
  for (GList* item = toplevels; item; item = item->next) {
    if (GTK_IS_DIALOG(item->data)) dialogs.push_back(ref(GTK_WIDGET(item->data)));
  }
  g_list_free(toplevels);
  for (const auto& dialog : dialogs) {
    gtk_widget_hide(dialog.get());
    gtk_dialog_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_CANCEL);
  }
}

void destroy_window(WindowCore& window) {
  if (!window.window) return;
  window.open = false;
  gtk_widget_destroy(window.window);
  window.window = nullptr;
  window.view = nullptr;
  // Waiting scripts learn that the window is gone instead of waiting forever.
  for (auto& task : std::exchange(window.until_loaded, {})) task();
}

}  // namespace detail

namespace {

// Runs `query` on the loop's thread and hands its value back through a future.
template <class T, class F>
std::future<T> ask_main(F query) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  detail::run_on_main([promise, query = std::move(query)] { promise->set_value(query()); });
  return future;
}

}  // namespace

const std::string& Window::label() const { return core_->label; }

Status Window::eval(std::string script) const {
  if (!core_->open) return fail("window " + core_->label + " is closed");
  detail::when_first_page_loaded(core_, [core = core_, script = std::move(script)] {
    if (!core->view) return;
    webkit_web_view_evaluate_javascript(core->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

namespace {

using ResultPromise = std::promise<Result<std::string>>;

// Hands a finished script's value to its promise as JSON.
void settle(ResultPromise& promise, JSCValue* value, const GError* error) {
  if (!value) return promise.set_value(fail(detail::error_text(error, "script failed")));
  auto json = detail::adopt(jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0));
  promise.set_value(std::string(json ? json.get() : "null"));
}

// Runs `start` with the view on the loop's thread; `start` hands its callback
// data to WebKit, which gives it back to `finish` exactly once.
template <class Start>
std::future<Result<std::string>> run_script(const std::shared_ptr<detail::WindowCore>& core, Start start) {
  auto promise = std::make_shared<ResultPromise>();
  auto future = promise->get_future();
  detail::when_first_page_loaded(core, [core, promise, start = std::move(start)] {
    if (!core->view) {
      promise->set_value(fail("window " + core->label + " is closed"));
      return;
    }
    start(core->view, new std::shared_ptr<ResultPromise>(promise));
  });
  return future;
}

}  // namespace

std::future<Result<std::string>> Window::eval_with_result(std::string script) const {
  return run_script(core_, [script = std::move(script)](WebKitWebView* view, gpointer owner_data) {
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          detail::guard_c_entry("the script completion handler", [&] {
            std::unique_ptr<std::shared_ptr<ResultPromise>> owner(static_cast<std::shared_ptr<ResultPromise>*>(data));
            detail::GErrorPtr error;
            auto value = detail::adopt(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            settle(**owner, value.get(), error.get());
          });
        },
        owner_data);
  });
}

std::future<Result<std::string>> Window::call_async(std::string body) const {
  return run_script(core_, [body = std::move(body)](WebKitWebView* view, gpointer owner_data) {
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          detail::guard_c_entry("the async function completion handler", [&] {
            std::unique_ptr<std::shared_ptr<ResultPromise>> owner(static_cast<std::shared_ptr<ResultPromise>*>(data));
            detail::GErrorPtr error;
            auto value = detail::adopt(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            settle(**owner, value.get(), error.get());
          });
        },
        owner_data);
  });
}

std::future<std::string> Window::url() const {
  return ask_main<std::string>([core = core_] { return core->committed_uri; });
}

std::future<LogicalSize> Window::inner_size() const {
  return ask_main<LogicalSize>([core = core_] {
    if (!core->window) return LogicalSize{};
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(core->window), &width, &height);
    return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
  });
}

std::future<std::string> Window::title() const {
  return ask_main<std::string>([core = core_] {
    if (!core->window) return std::string();
    const char* title = gtk_window_get_title(GTK_WINDOW(core->window));
    return std::string(title ? title : "");
  });
}

void Window::close() const {
  detail::run_on_main([core = core_] {
    if (core->window) gtk_window_close(GTK_WINDOW(core->window));
  });
}

}  // namespace fw
