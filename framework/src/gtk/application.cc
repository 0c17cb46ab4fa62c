#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <thread>

#include "app_core.h"
#include "bridge.h"
#include "c_entry.h"
#include "glib/glib_ptr.h"
#include "web_sandbox_probe.h"

namespace fw {
namespace detail {
namespace {

gboolean on_quit_signal(gpointer data) {
  guard_c_entry("the quit signal handler", [data] { request_exit(*static_cast<AppCore*>(data)); });
  return G_SOURCE_CONTINUE;
}

gboolean on_quit_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  guard_c_entry("the quit accelerator", [data] { request_exit(*static_cast<AppCore*>(data)); });
  return TRUE;
}

// Ctrl+Q quits from any window, as the application menu's Quit does elsewhere.
// An accelerator group is consulted before the focused web view sees the key.
void add_quit_accelerator(AppCore& app, GtkWidget* window) {
  auto accelerators = adopt(gtk_accel_group_new());
  // The group takes over the closure's floating reference.
  GClosure* closure = g_cclosure_new(G_CALLBACK(on_quit_accelerator), &app, nullptr);
  gtk_accel_group_connect(accelerators.get(), GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0), closure);
  gtk_window_add_accel_group(GTK_WINDOW(window), accelerators.get());
}

void start(AppCore& app) {
  for (const auto& config : app.context.config.windows) {
    auto window = create_window(app, config);
    add_quit_accelerator(app, window->window);
    std::lock_guard lock(app.windows_mutex);
    app.windows.push_back(std::move(window));
  }
  const AppHandle handle(app.self.lock());
  if (app.setup) app.setup(handle);
  if (app.handler && !app.exit_requested) app.handler(handle, RunEvent::Ready);
}

}  // namespace

void request_exit(AppCore& app) {
  if (app.exit_requested) return;
  app.exit_requested = true;
  // The windows go the moment the user asks to quit; what the application
  // does on the way out (stopping its services) happens behind them.
  std::vector<std::shared_ptr<WindowCore>> shown;
  {
    std::lock_guard lock(app.windows_mutex);
    shown = app.windows;
  }
  hide_windows(shown);
  if (app.handler) app.handler(AppHandle(app.self.lock()), RunEvent::ExitRequested);
  std::vector<std::shared_ptr<WindowCore>> windows;
  {
    std::lock_guard lock(app.windows_mutex);
    windows.swap(app.windows);
  }
  for (auto& window : windows) destroy_window(*window);
  gtk_main_quit();
}

}  // namespace detail

// --- AppHandle ---------------------------------------------------------------

const AppConfig& AppHandle::config() const { return core_->context.config; }
const AppPaths& AppHandle::paths() const { return core_->paths; }
Runtime& AppHandle::runtime() const { return *core_->runtime; }

std::optional<Window> AppHandle::window(std::string_view label) const {
  std::lock_guard lock(core_->windows_mutex);
  for (const auto& window : core_->windows) {
    if (window->label == label && window->open) return Window(window);
  }
  return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
  std::lock_guard lock(core_->windows_mutex);
  std::vector<Window> open;
  for (const auto& window : core_->windows) {
    if (window->open) open.emplace_back(window);
  }
  return open;
}

std::any& AppHandle::state_slot(std::type_index type) const { return core_->state.at(type); }

void AppHandle::request_exit() const {
  detail::run_on_main([core = core_] { detail::request_exit(*core); });
}

// --- Builder -----------------------------------------------------------------

Builder::Builder() = default;

Builder& Builder::setup(std::function<void(const AppHandle&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::on_load_failed(std::function<void(const Window&, const LoadFailure&)> hook) {
  on_load_failed_ = std::move(hook);
  return *this;
}

Result<App> Builder::build(Context context) {
  int argc = 0;
  char** argv = nullptr;
  detail::GErrorPtr error;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, error.out())) {
    // Without a display GTK fails without setting an error.
    return fail("the window system is not available: " + detail::error_text(error.get(), "cannot open display"));
  }
  auto core = std::make_shared<detail::AppCore>(std::move(context));
  core->self = core;
  core->state = std::move(state_);
  core->setup = std::move(setup_);
  core->on_load_failed = std::move(on_load_failed_);
  core->runtime = std::make_unique<Runtime>(std::max(2u, std::thread::hardware_concurrency()));
  core->web_context = webkit_web_context_new();
  // Only before the first web process starts: the first window's load.
  if (core->context.config.web_sandbox) {
    if (auto probed = detail::probe_web_sandbox()) {
      webkit_web_context_set_sandbox_enabled(core->web_context, TRUE);
    } else {
      core->web_sandbox_unavailable = probed.error().one_line();
    }
  }
  detail::register_page_scheme(core->web_context, core->context.config.scheme, core->context.pages);
  return App(std::move(core));
}

// --- App ---------------------------------------------------------------------

App::~App() = default;

const std::optional<std::string>& App::web_sandbox_unavailable() const { return core_->web_sandbox_unavailable; }

int App::run(std::function<void(const AppHandle&, RunEvent)> handler) {
  core_->handler = std::move(handler);
  // Signals from the user's session end the application through the same exit
  // path as closing its window, so the exit handling always runs.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, detail::on_quit_signal, core_.get());
  detail::run_on_main([core = core_] { detail::start(*core); });
  gtk_main();
  core_->handler(handle(), RunEvent::Exit);
  detail::stop_spawned_children(*core_);
  return 0;
}

}  // namespace fw
