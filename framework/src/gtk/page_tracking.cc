/*
 * Keeps a window's record of its page in step with WebKit's load signals, and holds tasks until
 * the first page has finished. Each handler owns a weak pointer to the window, so a window already
 * gone is skipped. The load count and committed address feed the cancelled-load check and own-page
 * handling elsewhere in the shell. Queued tasks run once, at the first finish or when the web
 * process ends.
 */
#include <utility>

#include "app_core.h"
#include "c_entry.h"

namespace fw::detail {
namespace {

using TrackedWindow = std::weak_ptr<WindowCore>;

void on_tracked_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guard_c_entry("the window's load-changed handler", [&] {
    const auto window = static_cast<TrackedWindow*>(data)->lock();
    if (!window) return;
    if (event == WEBKIT_LOAD_STARTED) ++window->loads_started;
    if (event == WEBKIT_LOAD_COMMITTED) {
      window->committed_uri = webkit_web_view_get_uri(view);
      // The action belongs to its page: once another is shown, it is gone.
      if (window->page_action && window->page_action->page != window->committed_uri) window->page_action.reset();
      // The pending flag is read and cleared in one step, so it marks only the next commit as an
      // own page.
      window->own_page = std::exchange(window->own_page_pending, false) ||
                         window->committed_uri.starts_with(window->own_scheme + ":");
    }
    if (event == WEBKIT_LOAD_FINISHED && !window->first_page_loaded) {
      window->first_page_loaded = true;
      // The list is swapped out before running, so it is left empty and no task runs twice.
      for (auto& task : std::exchange(window->until_loaded, {})) task();
    }
  });
}

// A web process that dies before the first page finished would hold waiting
// scripts for ever; they run (and fail) instead.
void on_tracked_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  guard_c_entry("the web-process-terminated handler", [data] {
    const auto window = static_cast<TrackedWindow*>(data)->lock();
    if (!window) return;
    window->first_page_loaded = true;
    for (auto& task : std::exchange(window->until_loaded, {})) task();
  });
}

}  // namespace

void when_first_page_loaded(const std::shared_ptr<WindowCore>& window, std::function<void()> task) {
  run_on_main([window, task = std::move(task)]() mutable {
    // Checked on the main thread, where the flag is set, so a queued task cannot miss the drain;
    // with no view nothing will load, so the task runs at once.
    if (window->first_page_loaded || !window->view) {
      task();
    } else {
      window->until_loaded.push_back(std::move(task));
    }
  });
}

void track_page(const std::shared_ptr<WindowCore>& window) {
  connect_owning(window->view, "load-changed", G_CALLBACK(on_tracked_load_changed), TrackedWindow(window));
  connect_owning(window->view, "web-process-terminated", G_CALLBACK(on_tracked_process_terminated),
                 TrackedWindow(window));
}

}  // namespace fw::detail
