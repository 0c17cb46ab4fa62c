#pragma once
// Stops the running service when the application exits, so that no service
// process outlives the shell.

#include "kestovar_sidecar/state.h"

namespace plimsar {

// Takes the recorded service out of `state` and terminates it: SIGTERM to its
// tree (deepest first), SIGKILL to the service itself, then SIGTERM to every
// process still listening on its port. With nothing recorded it runs no tool,
// so a second call does nothing. Never fails outward and prints nothing of its
// own; a poisoned state stops the caller as KestovarState::take() does.
void cleanup_kestovar_sidecar(KestovarState& state);

}  // namespace plimsar
