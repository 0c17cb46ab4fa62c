#include "shell.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "config.h"
#include "framework/child_process.h"
#include "kestovar_sidecar/launch_params.h"
#include "kestovar_sidecar/shutdown_cleanup.h"
#include "kestovar_sidecar/state.h"
#include "startup.h"
#include "startup_gate.h"
#include "texts.h"
#include "window_display.h"

namespace plimsar {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

void print_error(std::string_view message, const std::string& detail) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(message.size()), message.data(), detail.c_str());
}

struct ContextJob {
  std::optional<fw::Context> context;
  std::string failure;
};

// The context (configuration record, permission grant, embedded content) is
// built in one go on a thread with an 8 MiB stack of its own, so its size never
// depends on the main thread's stack limit, which the user's shell sets.
std::optional<fw::Context> create_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto& on_thread = *static_cast<ContextJob*>(data);
        pthread_setname_np(pthread_self(), "plimsar-context");
        try {
          on_thread.context = make_context();
        } catch (const std::exception& e) {
          on_thread.failure = e.what();
        } catch (...) {
          on_thread.failure = "unknown failure";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    print_error(text::kContextThreadFailed,
                "Os { code: " + std::to_string(rc) + ", message: \"" + std::strerror(rc) + "\" }");
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.context) print_error(text::kContextPanicked, job.failure);
  return std::move(job.context);
}

// A shell started with a standard descriptor closed (`>&-`, or a launcher that
// gives it none) would hand that number to the next file it opens: the
// display connection, into which the service's forwarded lines would then be
// written. Each closed one is opened on /dev/null before anything else.
void open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int run_shell(ShellOptions options) {
  open_closed_standard_descriptors();
  // A closed terminal or log pipe must not kill the shell in the middle of
  // forwarding a line, before it has stopped its service.
  std::signal(SIGPIPE, SIG_IGN);
  fw::Builder builder;
  auto state = std::make_shared<KestovarState>();
  builder.manage(state);
  const HealthcheckLimits health = options.health;
  builder.on_load_failed([state](const fw::Window& window, const fw::LoadFailure& failure) {
    const auto port = state->port();
    show_load_failure(window, failure, port ? std::optional(service_url(*port)) : std::nullopt);
  });
  builder.manage(std::make_shared<StartupGate>());
  builder.setup([health](const fw::AppHandle& app) { begin_startup(app, health); });
  builder.on_own_page_loaded_again(
      [health](const fw::AppHandle& app, const fw::Window& window, const std::string& path) {
        start_again_on_reload(app, window, path, health);
      });

  auto context = create_context_on_large_stack();
  if (!context) return 101;
  if (options.bridge_calls) context->bridge_observer = std::move(options.bridge_calls);
  auto built = builder.build(std::move(*context));
  if (!built) {
    print_error(text::kBuildFailed, built.error().debug());
    return 101;
  }
  if (const auto& why = built->web_sandbox_unavailable()) print_error(text::kNoWebSandbox, *why);
  if (const auto& why = built->web_data_not_kept()) print_error(text::kWebDataNotKept, *why);
  // The application lives until the process ends: detached tasks (output
  // forwarding, a health check still waiting) may hold its runtime to the last.
  auto* app = new fw::App(std::move(*built));
  return app->run([observe = std::move(options.observe)](const fw::AppHandle& handle, fw::RunEvent event) {
    // Asked to exit, and exiting: the first call stops the service, the second
    // finds nothing left. Both run so an exit that skips the request is covered.
    if (event == fw::RunEvent::ExitRequested || event == fw::RunEvent::Exit) {
      cleanup_kestovar_sidecar(handle.state<KestovarState>());
    }
    if (observe) observe(handle, event);
  });
}

}  // namespace plimsar
