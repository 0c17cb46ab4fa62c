#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "app_core.h"
#include "app_bridge.h"
#include "c_entry.h"
#include "glib/glib_ptr.h"
#include "linux/webkitgtk_sandbox_probe.h"
#include "single_instance.h"

namespace fw {
namespace detail {
namespace {

// How long a second launch waits for the instance that already runs. It
// answers within milliseconds when it runs at all; one that is stopped or
// hung would otherwise hold the launch with no window for GLib's 25 s, twice.
constexpr std::chrono::milliseconds kInstanceAnswerLimit{2000};

gboolean on_quit_signal(gpointer data) {
  guard_c_entry("the quit signal handler", [data] { request_exit(*static_cast<AppCore*>(data)); });
  return G_SOURCE_CONTINUE;
}

gboolean on_quit_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  guard_c_entry("the quit accelerator", [data] { ask_pages_then_exit(*static_cast<AppCore*>(data)); });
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
    gtk_application_add_window(app.gtk_app.get(), GTK_WINDOW(window->window));
    std::lock_guard lock(app.windows_mutex);
    app.windows.push_back(std::move(window));
  }
  const AppHandle handle(app.self.lock());
  if (app.setup) app.setup(handle);
  if (app.handler && !app.exit_requested) app.handler(handle, RunEvent::Ready);
}

// The first activation starts the application; every later one comes from a
// second launch, which asks this instance to show itself instead.
void on_activate(GApplication*, gpointer data) {
  guard_c_entry("the application's activate handler", [data] {
    auto& app = *static_cast<AppCore*>(data);
    if (!app.started) {
      app.started = true;
      start(app);
      return;
    }
    std::lock_guard lock(app.windows_mutex);
    for (const auto& window : app.windows) {
      if (window->window) gtk_window_present(GTK_WINDOW(window->window));
    }
  });
}

// A valid application id makes the application unique on the session bus;
// anything else runs it as a process of its own.
GPtr<GtkApplication> new_gtk_application(const std::string& identifier) {
  const bool valid = g_application_id_is_valid(identifier.c_str());
  return adopt(gtk_application_new(valid ? identifier.c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS));
}

}  // namespace

void request_exit(AppCore& app) {
  if (app.exit_requested) return;
  app.exit_requested = true;
  end_quit_bound(app);
  // The windows go the moment the user asks to quit; what the application
  // does on the way out (stopping its services) happens behind them.
  std::vector<std::shared_ptr<WindowCore>> shown;
  {
    std::lock_guard lock(app.windows_mutex);
    shown = app.windows;
  }
  hide_windows(shown);
  if (app.gtk_app) give_up_name(G_APPLICATION(app.gtk_app.get()));
  cancel_downloads(app);
  end_dialogs();
  if (app.handler) app.handler(AppHandle(app.self.lock()), RunEvent::ExitRequested);
  std::vector<std::shared_ptr<WindowCore>> windows;
  {
    std::lock_guard lock(app.windows_mutex);
    windows.swap(app.windows);
  }
  for (auto& window : windows) destroy_window(*window);
  if (app.gtk_app) g_application_quit(G_APPLICATION(app.gtk_app.get()));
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

Builder& Builder::on_own_page_loaded_again(
    std::function<void(const AppHandle&, const Window&, const std::string&)> hook) {
  on_own_page_loaded_again_ = std::move(hook);
  return *this;
}

Builder& Builder::on_load_failed(std::function<void(const Window&, const LoadFailure&)> hook) {
  on_load_failed_ = std::move(hook);
  return *this;
}

Result<App> Builder::build(Context context) {
  // The window class and the toolkit's idea of the program follow the
  // application, not the name the executable was started under.
  g_set_prgname(context.config.package_name.c_str());
  // Before the toolkit or any library reads them, and before the runtime's
  // threads exist.
  forget_relative_base_dirs();
  gdk_set_program_class(context.config.product_name.c_str());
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
  core->on_own_page_loaded_again = std::move(on_own_page_loaded_again_);
  core->runtime = std::make_unique<Runtime>(std::max(2u, std::thread::hardware_concurrency()));
  core->gtk_app = detail::new_gtk_application(core->context.config.identifier);
  core->web_context = detail::new_web_context(core->paths, core->web_data_not_kept);
  // Only before the first web process starts: the first window's load.
  if (core->context.config.web_sandbox) {
    if (auto probed = detail::probe_web_sandbox()) {
      webkit_web_context_set_sandbox_enabled(core->web_context.get(), TRUE);
    } else {
      core->web_sandbox_unavailable = probed.error().one_line();
    }
  }
  detail::handle_downloads(*core);
  detail::register_page_scheme(core->web_context.get(), core->context.config.scheme, core->context.pages);
  return App(std::move(core));
}

// --- App ---------------------------------------------------------------------

App::~App() = default;

const std::optional<std::string>& App::web_sandbox_unavailable() const { return core_->web_sandbox_unavailable; }
const std::optional<std::string>& App::web_data_not_kept() const { return core_->web_data_not_kept; }

int App::run(std::function<void(const AppHandle&, RunEvent)> handler) {
  auto* application = G_APPLICATION(core_->gtk_app.get());
  // Without a session bus the application runs as a process of its own, as it
  // would without uniqueness.
  const auto registration = detail::register_application(application, detail::kInstanceAnswerLimit);
  if (registration.remote) {
    // Another instance runs: asked through the bus, it shows its window. This
    // one has started nothing, so it has nothing to stop. Run sends the
    // request without waiting for an answer and returns.
    g_application_run(application, 0, nullptr);
    return 0;
  }
  if (registration.on_its_own) {
    std::fprintf(stderr, "%s: %s\n", core_->context.config.unanswering_instance_notice.c_str(),
                 registration.on_its_own->c_str());
  }
  core_->handler = std::move(handler);
  // Signals from the user's session end the application through the same exit
  // path as closing its window, so the exit handling always runs.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, detail::on_quit_signal, core_.get());
  g_signal_connect(application, "activate", G_CALLBACK(detail::on_activate), core_.get());
  g_application_run(application, 0, nullptr);
  core_->handler(handle(), RunEvent::Exit);
  if (core_->bridge) detail::stop_spawned_children(core_->bridge->state);
  // Gives up the application's name on the bus, so an application built
  // after this one in the same process is not taken for a second instance.
  core_->gtk_app.reset();
  return 0;
}

}  // namespace fw
