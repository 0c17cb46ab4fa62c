#pragma once
// What the GTK implementation keeps behind AppHandle and Window.

#include <webkit2/webkit2.h>

#include <any>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "bridge_host.h"
#include "framework/application.h"
#include "framework/child_process.h"
#include "glib/glib_ptr.h"
#include "glib/signal_link.h"

namespace fw::detail {

struct AppCore;
class AppBridgeHost;
struct Downloads;

// The window's label lives in the bridge's view of it (BridgeWindow).
struct WindowCore : BridgeWindow {
  std::string own_scheme;        // the application's page scheme
  GtkWidget* window = nullptr;   // loop thread only
  WebKitWebView* view = nullptr; // loop thread only
  std::string committed_uri;     // loop thread only
  std::atomic<bool> open{false};
  // Scripts asked for before the first page finished loading wait here: run
  // earlier, they would land in the empty document the first page replaces.
  bool first_page_loaded = false;                  // loop thread only
  unsigned loads_started = 0;                      // loop thread only: main-frame loads begun
  // The page shown is one of the application's own (served on its scheme, or
  // put in place of a failed page): it takes no drops.
  bool own_page = true;                            // loop thread only
  bool own_page_pending = false;                   // loop thread only: show_in_place_of asked, not committed
  std::vector<std::function<void()>> until_loaded;  // loop thread only
  // The origin ("http://127.0.0.1:5000") whose pages a click may open in a
  // window of their own (open_windows_for); empty: none.
  std::string new_window_origin;                    // loop thread only
  // Ports of this machine the window may no longer go to (refuse_local_port).
  std::vector<uint16_t> refused_ports;              // loop thread only
  // The page put up by show_with_action and the one address its main frame
  // may go to that runs the action instead (show_with_action).
  struct PageAction {
    std::string page, target;
    std::function<void()> run;
  };
  std::optional<PageAction> page_action;            // loop thread only
};

// What a window's signal handler is handed: the application, and the window
// while it lives.
struct WindowSignalLink {
  AppCore* app;
  std::weak_ptr<WindowCore> window;
};

// Connects `callback` to `object`'s `signal` with a WindowSignalLink as its
// data, freed when the handler goes.
inline void connect_window_signal(AppCore& app, const std::shared_ptr<WindowCore>& window, gpointer object,
                                  const char* signal, GCallback callback) {
  connect_owning(object, signal, callback, WindowSignalLink{&app, window});
}

// Runs `task` on the loop's thread once the window's first page has loaded.
void when_first_page_loaded(const std::shared_ptr<WindowCore>& window, std::function<void()> task);

// A quit the user asked for, waiting for the pages' beforeunload answers.
struct PendingQuit {
  std::vector<std::weak_ptr<WindowCore>> waiting;  // pages that have not let go yet
  bool prompted = false;  // a page has shown its leave prompt in this run
  guint bound = 0;        // the timer that ends the wait for unanswering pages
};

struct AppCore {
  Context context;
  AppPaths paths;
  // What pages hold through the bridge. Declared before the runtime so that it
  // outlives the workers, which the runtime joins when it goes.
  std::shared_ptr<AppBridgeHost> bridge;
  std::unique_ptr<Runtime> runtime;
  std::map<std::type_index, std::any> state;
  std::function<void(const AppHandle&)> setup;
  std::function<void(const AppHandle&, RunEvent)> handler;
  std::function<void(const Window&, const LoadFailure&)> on_load_failed;
  std::function<void(const AppHandle&, const Window&, const std::string&)> on_own_page_loaded_again;
  // Released when the loop ends (App::run) or, never run, with the core.
  GPtr<GtkApplication> gtk_app;
  bool started = false;  // loop thread only: the first activation has created the windows
  GPtr<WebKitWebContext> web_context;
  std::optional<std::string> web_sandbox_unavailable;
  std::optional<std::string> web_data_not_kept;
  std::shared_ptr<Downloads> downloads;  // loop thread only

  mutable std::mutex windows_mutex;
  std::vector<std::shared_ptr<WindowCore>> windows;

  bool exit_requested = false;  // loop thread only
  PendingQuit pending_quit;     // loop thread only
  std::weak_ptr<AppCore> self;

  explicit AppCore(Context ctx)
      : context(std::move(ctx)), paths(context.config.identifier, context.config.package_name, current_exe()) {}
};

// Runs `task` on the loop's thread, soon; callable from any thread. The task
// is destroyed there too, so it may own what only that thread may release.
void run_on_main(std::move_only_function<void()> task);

// A web context whose website data and cache live in the application's own
// data and cache directories, whatever the executable is called. When WebKit
// cannot be handed those, pages keep their data in memory only and
// `data_not_kept` says why.
GPtr<WebKitWebContext> new_web_context(const AppPaths& paths, std::optional<std::string>& data_not_kept);

// Serves the embedded page set at <scheme>://localhost/ and marks the scheme
// as local, so network pages can neither load, frame nor fetch it.
void register_page_scheme(WebKitWebContext* context, const std::string& scheme, const EmbeddedPages* pages);

std::shared_ptr<WindowCore> create_window(AppCore& app, const WindowConfig& config);

// Keeps the window's page where the application put it: load failures go to
// the application instead of the toolkit's error page, and the window never
// goes to a file.
void guard_navigation(AppCore& app, const std::shared_ptr<WindowCore>& window);

// Opens the window at its configured size and keeps it no smaller than its
// configured minimum, each cut to the work area of the screen it opens on.
void size_to_work_area(GtkWidget* window, const WindowConfig& config);

// Nothing dropped onto the window loads or runs: dropped links reach the web
// view only as files, and the application's own pages take no drops at all.
void guard_drops(const std::shared_ptr<WindowCore>& window);

// Follows what the window's view shows: the committed address, whether it is
// one of the application's own pages, the first page's load.
void track_page(const std::shared_ptr<WindowCore>& window);

// When the window leaves one of the application's own pages for another page,
// the own page stays on screen until the new one has painted content of its
// own, for ten seconds at most.
void hold_own_page_until_painted(const std::shared_ptr<WindowCore>& window);

// A click on a link to the window's new-window origin (or a window.open it
// made) opens a window of the application's own; nothing else opens one.
void handle_new_windows(AppCore& app, const std::shared_ptr<WindowCore>& window);

// The keys a browser user reaches for, once the page has not taken them: F5
// and Ctrl+R reload, Alt+Left and Alt+Right go back and forward, Ctrl+F opens
// a find bar below the page. Returns the view and its find bar in one
// container, for the window to hold.
GtkWidget* add_browser_keys(WebKitWebView* view);

// Every download asks where to save it first (the toolkit's save dialog in
// the download folder); cancel_downloads ends those still under way and
// removes what they wrote.
void handle_downloads(AppCore& app);
void cancel_downloads(AppCore& app);

// Answers every dialog still open (the print dialog, a notice) with
// "cancel": one that the toolkit runs in a loop of its own would otherwise
// hold the quit until the user answered it.
void end_dialogs();

// Takes the windows off the screen at once, before anything else runs; they
// stay open for the application until destroyed.
void hide_windows(const std::vector<std::shared_ptr<WindowCore>>& windows);

// Destroys the window's widgets; the handle stays valid but closed.
void destroy_window(WindowCore& window);

// A quit the user asked for (the close button, Ctrl+Q, the window manager):
// every page first runs its beforeunload, and may ask the user to stay. The
// application exits once every page has let go, or when none has answered
// nor asked within a bound.
void ask_pages_then_exit(AppCore& app);
// A page let go of its window ("close"): true when a quit was waiting for it,
// which then exits once no page is left to answer.
bool page_agreed_to_close(AppCore& app, const WindowCore& window);
// Follows the window's leave prompts; `main`: its "close" answers the quit.
void watch_leave_prompts(AppCore& app, const std::shared_ptr<WindowCore>& window, bool main);
// The quit is decided: nothing waits any more.
void end_quit_bound(AppCore& app);

// The exit path shared by closing the window, Ctrl+Q, signals and
// AppHandle::request_exit: ExitRequested once, then the loop stops.
void request_exit(AppCore& app);

}  // namespace fw::detail
