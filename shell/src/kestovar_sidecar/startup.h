#pragma once
// Brings the service up behind the loading page and sends the window to it,
// or shows why it could not.

#include <string>

#include "framework/application.h"
#include "framework/error.h"
#include "framework/runtime.h"
#include "kestovar_sidecar/healthcheck.h"

namespace plimsar {

// Cleans up leftovers, starts the sidecar on a free port, records it and waits
// for its health check. The service URL, or the error chain to show.
fw::Task<fw::Result<std::string>> start_kestovar_sidecar(fw::AppHandle app, HealthcheckLimits limits);

// The whole startup: the window "main" ends on the service's page or on the
// failure text. Writes nothing to standard output or standard error.
fw::Task<void> run_startup(fw::AppHandle app, HealthcheckLimits limits);

// A free TCP port on 127.0.0.1 at the time of the call, if any.
fw::Result<uint16_t> find_free_port();

}  // namespace plimsar
