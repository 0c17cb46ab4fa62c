#pragma once
// The desktop application: a builder with managed state and a setup hook, a
// run loop that reports the exit events to one handler, and windows with web
// views found by label. Everything here hides the toolkit underneath.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "framework/config.h"
#include "framework/error.h"
#include "framework/paths.h"
#include "framework/window.h"

namespace fw {

// The application's worker threads (framework/runtime.h): only those who
// post work there need Asio's thread pool.
class Runtime;

namespace detail {
struct AppCore;
}

enum class RunEvent {
  Ready,          // the windows exist and the setup hook has run
  ExitRequested,  // the user or the system asked the application to end
  Exit,           // the loop has stopped; the process ends after the handler
};

// A shared, copyable reference to the running application; usable from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  const AppConfig& config() const;
  const AppPaths& paths() const;
  Runtime& runtime() const;

  // The window with this label, if it exists and is still open.
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;

  // State registered with Builder::manage; a missing type is a programming error.
  template <class T>
  T& state() const {
    return *std::any_cast<std::shared_ptr<T>&>(state_slot(typeid(T)));
  }

  // Asks the application to exit, as if the user had quit; any thread.
  void request_exit() const;

 private:
  std::any& state_slot(std::type_index type) const;
  std::shared_ptr<detail::AppCore> core_;
};

// A page a window could not load. The toolkit's own error page is never
// shown; the application decides what the window shows instead.
struct LoadFailure {
  std::string uri;        // the address that failed
  std::string reason;     // why, in the toolkit's words
  std::string shown_uri;  // the page the window still shows
};

class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;
  ~App();

  AppHandle handle() const { return AppHandle(core_); }

  // Why web content runs without its sandbox although the configuration asks
  // for one; nothing when it is sandboxed or was not asked to be.
  const std::optional<std::string>& web_sandbox_unavailable() const;

  // Why web pages keep their data (local storage, cookies, cache) in memory
  // only, for this run; nothing when they keep it in the data directory.
  const std::optional<std::string>& web_data_not_kept() const;

  // Runs the event loop until the application ends. `handler` sees every event
  // on the loop's thread; ExitRequested and Exit are each delivered once.
  // Returns the process exit status.
  int run(std::function<void(const AppHandle&, RunEvent)> handler);

 private:
  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  Builder();

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_[typeid(T)] = std::move(value);
    return *this;
  }

  // Called once on the loop's thread after the configured windows exist.
  Builder& setup(std::function<void(const AppHandle&)> hook);

  // Called on the loop's thread when a window's page fails to load. Loads that
  // were merely superseded by another, or turned into a download, are not
  // failures and never arrive here.
  Builder& on_load_failed(std::function<void(const Window&, const LoadFailure&)> hook);

  // Called on the loop's thread each time a window has finished loading one
  // of the embedded pages after its first page (a reload, or a load the
  // application asked for), with the page's path ("/index.html").
  Builder& on_own_page_loaded_again(std::function<void(const AppHandle&, const Window&, const std::string&)> hook);

  // Connects to the display and prepares the application. Fails without a
  // display, with the toolkit's reason.
  Result<App> build(Context context);

 private:
  std::map<std::type_index, std::any> state_;
  std::function<void(const AppHandle&)> setup_;
  std::function<void(const Window&, const LoadFailure&)> on_load_failed_;
  std::function<void(const AppHandle&, const Window&, const std::string&)> on_own_page_loaded_again_;
};

}  // namespace fw
