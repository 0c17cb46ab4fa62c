#pragma once
// Brings the service up behind the loading page and sends the window to it,
// or shows why it could not.

#include <memory>
#include <string>

#include "framework/application.h"
#include "framework/error.h"
#include "framework/runtime.h"
#include "kestovar_sidecar/healthcheck.h"
#include "kestovar_sidecar/listener_owner.h"
#include "kestovar_sidecar/service_end.h"

namespace plimsar {

struct StartedService {
  std::string url;  // where the window shows the service
  // The rest is known only to the start that launched the service.
  uint16_t port = 0;
  std::shared_ptr<ServiceEnd> end;  // learns of the service's end
  ServiceFamily family;             // the processes that may listen on the port
};

// Cleans up leftovers, starts the sidecar on a free port, records it and waits
// for its health check, sending nothing to a listener not of the service's
// family. The service, or the error chain to show.
fw::Task<fw::Result<StartedService>> start_kestovar_sidecar(fw::AppHandle app, HealthcheckLimits limits);

// The whole startup: the window "main" ends on the service's page or on the
// failure text. Writes nothing to standard output or standard error.
fw::Task<void> run_startup(fw::AppHandle app, HealthcheckLimits limits);

// Runs the startup unless one is under way (the state StartupGate tells).
void begin_startup(const fw::AppHandle& app, HealthcheckLimits limits);

// The loading page at `path` has loaded again in `window` (a reload, or the
// restart of a stopped service): the startup runs again in place, unless one
// is under way.
void start_again_on_reload(const fw::AppHandle& app, const fw::Window& window, std::string_view path,
                           HealthcheckLimits limits);

}  // namespace plimsar
