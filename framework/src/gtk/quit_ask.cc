#include <algorithm>
#include <memory>

#include "app_core.h"
#include "c_entry.h"

namespace fw::detail {
namespace {

// How long a quit waits for pages that neither agree nor ask the user: a
// page whose web process hangs would otherwise hold the quit for ever.
constexpr guint kQuitAnswerLimitMs = 3000;

bool waits_for(const PendingQuit& pending, const WindowCore& window) {
  return std::ranges::any_of(pending.waiting, [&](const auto& held) { return held.lock().get() == &window; });
}

gboolean on_quit_bound(gpointer data) {
  guard_c_entry("the quit's bound", [data] {
    auto& app = *static_cast<AppCore*>(data);
    app.pending_quit.bound = 0;
    if (!app.pending_quit.prompted && !app.pending_quit.waiting.empty()) request_exit(app);
  });
  return G_SOURCE_REMOVE;
}

// Once a page shows its leave prompt, the user is there to answer it: the
// quit waits for the answer, however long. Staying sends no word back, so
// from then on every quit of the run waits without a bound.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  guard_c_entry("the leave prompt's handler", [&] {
    auto* link = static_cast<WindowSignalLink*>(data);
    const auto window = link->window.lock();
    if (!window || webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return;
    if (waits_for(link->app->pending_quit, *window)) link->app->pending_quit.prompted = true;
  });
  return FALSE;  // WebKit's own prompt, in the page
}

void on_main_close(WebKitWebView*, gpointer data) {
  guard_c_entry("the window's close handler", [data] {
    auto* link = static_cast<WindowSignalLink*>(data);
    if (const auto window = link->window.lock()) page_agreed_to_close(*link->app, *window);
  });
}

}  // namespace

void ask_pages_then_exit(AppCore& app) {
  if (app.exit_requested) return;
  auto& pending = app.pending_quit;
  std::vector<std::shared_ptr<WindowCore>> windows;
  {
    std::lock_guard lock(app.windows_mutex);
    windows = app.windows;
  }
  std::erase_if(windows, [](const auto& window) { return !window->view; });
  if (windows.empty()) return request_exit(app);
  pending.waiting.assign(windows.begin(), windows.end());
  if (pending.bound) g_source_remove(pending.bound);
  pending.bound = g_timeout_add(kQuitAnswerLimitMs, on_quit_bound, &app);
  // Each page runs its beforeunload; one that lets go emits "close".
  for (const auto& window : windows) webkit_web_view_try_close(window->view);
}

bool page_agreed_to_close(AppCore& app, const WindowCore& window) {
  auto& pending = app.pending_quit;
  if (!waits_for(pending, window)) return false;
  std::erase_if(pending.waiting, [&](const auto& held) {
    const auto alive = held.lock();
    return !alive || alive.get() == &window;
  });
  if (pending.waiting.empty()) request_exit(app);
  return true;
}

void watch_leave_prompts(AppCore& app, const std::shared_ptr<WindowCore>& window, bool main) {
  connect_window_signal(app, window, window->view, "script-dialog", G_CALLBACK(on_script_dialog));
  if (main) connect_window_signal(app, window, window->view, "close", G_CALLBACK(on_main_close));
}

void end_quit_bound(AppCore& app) {
  if (app.pending_quit.bound) g_source_remove(app.pending_quit.bound);
  app.pending_quit.bound = 0;
  app.pending_quit.waiting.clear();
}

}  // namespace fw::detail
