#pragma once
// What the GTK implementation keeps behind AppHandle and Window.

#include <webkit2/webkit2.h>

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "framework/application.h"
#include "framework/child_process.h"

namespace fw::detail {

struct BridgeState;

struct WindowCore {
  std::string label;
  GtkWidget* window = nullptr;   // loop thread only
  WebKitWebView* view = nullptr; // loop thread only
  std::string committed_uri;     // loop thread only
  bool navigating = false;       // loop thread only: a main-frame load started and has not committed
  std::atomic<bool> open{false};
  // Scripts asked for before the first page finished loading wait here: run
  // earlier, they would land in the empty document the first page replaces.
  bool first_page_loaded = false;                  // loop thread only
  unsigned loads_started = 0;                      // loop thread only: main-frame loads begun
  // When something was last dropped onto the web view (monotonic µs, 0: never).
  gint64 dropped_at = 0;                           // loop thread only
  std::vector<std::function<void()>> until_loaded;  // loop thread only
};

// Runs `task` on the loop's thread once the window's first page has loaded.
void when_first_page_loaded(const std::shared_ptr<WindowCore>& window, std::function<void()> task);

struct AppCore {
  Context context;
  AppPaths paths;
  // What pages hold through the bridge. Declared before the runtime so that it
  // outlives the workers, which the runtime joins when it goes.
  std::shared_ptr<BridgeState> bridge;
  std::unique_ptr<Runtime> runtime;
  std::map<std::type_index, std::any> state;
  std::function<void(const AppHandle&)> setup;
  std::function<void(const AppHandle&, RunEvent)> handler;
  std::function<void(const Window&, const LoadFailure&)> on_load_failed;
  WebKitWebContext* web_context = nullptr;
  std::optional<std::string> web_sandbox_unavailable;

  mutable std::mutex windows_mutex;
  std::vector<std::shared_ptr<WindowCore>> windows;

  bool exit_requested = false;  // loop thread only
  std::weak_ptr<AppCore> self;

  explicit AppCore(Context ctx)
      : context(std::move(ctx)), paths(context.config.identifier, context.config.package_name, current_exe()) {}
};

// Runs `task` on the loop's thread, soon; callable from any thread. The task
// is destroyed there too, so it may own what only that thread may release.
void run_on_main(std::move_only_function<void()> task);

// Serves the embedded page set at <scheme>://localhost/ and marks the scheme
// as local, so network pages can neither load, frame nor fetch it.
void register_page_scheme(WebKitWebContext* context, const std::string& scheme, const EmbeddedPages* pages);

std::shared_ptr<WindowCore> create_window(AppCore& app, const WindowConfig& config);

// Keeps the window's page where the application put it: load failures go to
// the application instead of the toolkit's error page, and a drop never
// navigates the window.
void guard_navigation(AppCore& app, const std::shared_ptr<WindowCore>& window);

// Takes the windows off the screen at once, before anything else runs; they
// stay open for the application until destroyed.
void hide_windows(const std::vector<std::shared_ptr<WindowCore>>& windows);

// Destroys the window's widgets; the handle stays valid but closed.
void destroy_window(WindowCore& window);

// The exit path shared by closing the window, Ctrl+Q, signals and
// AppHandle::request_exit: ExitRequested once, then the loop stops.
void request_exit(AppCore& app);

}  // namespace fw::detail
