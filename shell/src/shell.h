#pragma once
// The shell's wiring: the application, its state, the startup on setup and the
// cleanup on exit. `main` runs it as it is; test harnesses add observers.

#include <functional>

#include "framework/application.h"
#include "kestovar_sidecar/healthcheck.h"

namespace plimsar {

struct ShellOptions {
  HealthcheckLimits health = kHealthcheckLimits;
  // Called on the loop's thread after the shell's own handling of each event.
  std::function<void(const fw::AppHandle&, fw::RunEvent)> observe;
  // Sees every call a page makes through the bridge, with its verdict.
  std::function<void(const fw::BridgeCall&)> bridge_calls;
};

// Builds and runs the application; returns the process exit status. Failures
// before the loop runs print their message and return 101.
int run_shell(ShellOptions options = {});

}  // namespace plimsar
