#include "startup.h"

#include <cstdio>
#include <utility>

#include "config.h"
#include "framework/child_process.h"
#include "framework/paths.h"
#include "kestovar_sidecar/forward.h"
#include "kestovar_sidecar/launch_params.h"
#include "kestovar_sidecar/listener_owner.h"
#include "kestovar_sidecar/service_container.h"
#include "kestovar_sidecar/service_mark.h"
#include "kestovar_sidecar/service_port.h"
#include "kestovar_sidecar/shutdown_cleanup.h"
#include "kestovar_sidecar/stale_cleanup.h"
#include "kestovar_sidecar/state.h"
#include "startup_gate.h"
#include "texts.h"
#include "window_display.h"

namespace plimsar {

// A service just started; outside the anonymous namespace, since the start's
// coroutine frame holds one.
struct SidecarLaunch {
  std::shared_ptr<ServiceEnd> end;  // learns of the service's end as soon as it is gone
  ServiceFamily family;             // tells the service's processes from any other
};

namespace {

// Starts the sidecar and records it; from here on the exit cleanup finds it.
fw::Result<SidecarLaunch> launch(const fw::AppHandle& app, uint16_t port, const std::vector<std::string>& args) {
  auto& state = app.state<KestovarState>();
  // The exit cleanup has already run: a service started now would escape it.
  // Otherwise the cleanup waits for this start to be recorded or to fail.
  if (!state.begin_launch()) return fw::fail(std::string(text::kShellExiting));
  const AnnouncedLaunch launching{state};
  // What is left of a service that failed its start or has ended (its
  // family, a listener on its port) goes first, as at exit.
  stop_remains_before_start(state);

  auto program = fw::program_beside_executable(text::kSidecarName);
  if (!program) return fw::fail(std::move(program.error()).context(std::string(text::kSidecarNotFound)));
  fw::Command command(std::move(*program));
  command.args(args);
  if (auto browsers = playwright_browsers_path(app.paths())) {
    command.env(std::string(text::kBrowsersEnvVar), browsers->native());
  }
  // Every process of the service's family inherits the mark, whatever becomes
  // of its parent: the exit and the next start find them all by it.
  if (auto mark = own_service_mark()) command.env(std::string(text::kServiceMarkVar), format_service_mark(*mark));
  // The kernel holds the family too: the service enters its container before
  // it runs, so no descendant is ever outside it.
  auto container = std::make_shared<fw::ProcessContainer>(prepare_service_container());
  command.contain(container->entry());
  auto spawned = command.spawn();
  if (!spawned) return fw::fail(std::move(spawned.error()).context(std::string(text::kSidecarStartFailed)));
  container->started(spawned->child.pid());
  // The container knows its members for certain; without one, the mark tells.
  ServiceFamily family = container->kind() == fw::ContainerKind::kNone
                             ? marked_service_family(spawned->child.pid())
                             : ServiceFamily([container](uint32_t pid) { return container->holds(pid); });

  auto end = std::make_shared<ServiceEnd>();
  spawned->child.when_ended([end](const fw::Terminated& how) { end->set(how); });
  app.runtime().spawn_detached(forward_sidecar_events(std::move(spawned->events)));
  if (auto refused = state.store(KestovarHandle{.child = std::move(spawned->child),
                                                .port = port,
                                                .container = std::move(container),
                                                .end = end,
                                                .family = family})) {
    // The exit cleanup ran while the service was starting: stop it here.
    stop_kestovar_sidecar(std::move(*refused));
    return fw::fail(std::string(text::kShellExiting));
  }
  return SidecarLaunch{.end = std::move(end), .family = std::move(family)};
}

std::string loading_page_address() {
  return std::string(kPageScheme) + "://localhost/" + std::string(text::kFirstPage);
}

// Once the service has ended, its port is anybody's: the window goes there no
// more, and the page it showed (whose script would keep asking the port)
// gives way at once to a page of the shell's own that says how it ended. Its
// button goes back to the loading page, whose load starts the service again.
// Not at exit, where the window is already going.
void leave_port_when_ended(const fw::AppHandle& app, const std::shared_ptr<ServiceEnd>& end, uint16_t port) {
  end->when_set([app, port](const fw::Terminated& how) {
    if (app.state<KestovarState>().closed()) return;
    const auto window = app.window(text::kMainWindowLabel);
    if (!window) return;
    (void)window->refuse_local_port(port);
    (void)show_service_stopped(*window, how, [window = *window] { (void)window.load(loading_page_address()); });
  });
}

fw::Task<void> run_gated_startup(fw::AppHandle app, HealthcheckLimits limits) {
  struct Release {
    StartupGate& gate;
    ~Release() { gate.end(); }
  } release{app.state<StartupGate>()};
  co_await run_startup(app, limits);
}

}  // namespace

fw::Task<fw::Result<StartedService>> start_kestovar_sidecar(fw::AppHandle app, HealthcheckLimits limits) {
  auto& state = app.state<KestovarState>();
  if (auto running = state.running()) {
    co_return StartedService{
        .url = service_url(running->port), .port = running->port, .end = nullptr, .family = running->family};
  }

  cleanup_stale_kestovar_sidecars();

  auto port = choose_service_port();
  if (!port) co_return fw::fail(port.error());
  auto output_dir = kestovar_output_dir(app.paths());
  if (!output_dir) co_return fw::fail(output_dir.error());
  const auto args = sidecar_args(*port, *output_dir);

  auto launched = launch(app, *port, args);
  if (!launched) co_return fw::fail(launched.error());

  // Whoever listens where the window will connect must be the service before
  // any request goes there, the health check's first among them.
  ServiceFamily family = std::move(launched->family);
  ListenerCheck may_connect = [port = *port, family] { return check_listener_owner(port, family); };
  auto healthy = co_await wait_for_healthcheck(*port, limits, launched->end, std::move(may_connect));
  if (!healthy) co_return fw::fail(healthy.error());
  co_return StartedService{
      .url = service_url(*port), .port = *port, .end = std::move(launched->end), .family = std::move(family)};
}

fw::Task<void> run_startup(fw::AppHandle app, HealthcheckLimits limits) {
  auto window = app.window(text::kMainWindowLabel);
  if (!window) co_return;
  try {
    auto started = co_await start_kestovar_sidecar(app, limits);
    // The listener may have changed hands since the last health request.
    if (started && started->family) {
      if (auto owned = check_listener_owner(started->port, started->family); !owned) started = fw::fail(owned.error());
    }
    // Either outcome only hands a script to the window; a window closed in the
    // meantime is no reason to report anything.
    if (started) {
      if (started->end) leave_port_when_ended(app, started->end, started->port);
      (void)window->admit_local_port(started->port);
      (void)window->set_background(std::string(kServiceBackground));
      (void)navigate_main_window(*window, started->url);
    } else {
      // A service that did not become healthy does not run on behind the
      // failure; stopped first, so a reload that follows starts afresh.
      retire_kestovar_sidecar(app.state<KestovarState>());
      (void)show_startup_failure(*window, started.error().one_line());
    }
  } catch (const std::exception& e) {
    // Nothing else is expected to throw here; if it does, say so rather than
    // leave the spinner turning without a trace.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(text::kStartupTaskFailed.size()),
                 text::kStartupTaskFailed.data(), e.what());
  }
}

void begin_startup(const fw::AppHandle& app, HealthcheckLimits limits) {
  if (!app.state<StartupGate>().try_begin()) return;
  app.runtime().spawn_detached(run_gated_startup(app, limits));
}

void start_again_on_reload(const fw::AppHandle& app, const fw::Window& window, std::string_view path,
                           HealthcheckLimits limits) {
  if (window.label() != text::kMainWindowLabel || path != "/" + std::string(text::kFirstPage)) return;
  // A window torn down at exit may report its page's load once more; the
  // exit's cleanup has run by then, and nothing may be started after it.
  if (app.state<KestovarState>().closed()) return;
  begin_startup(app, limits);
}

}  // namespace plimsar
