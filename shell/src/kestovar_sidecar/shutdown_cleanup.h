#pragma once
// Stops the running service when the application exits, so that no service
// process outlives the shell.

#include <chrono>

#include "kestovar_sidecar/state.h"

namespace plimsar {

// How long each step of one cleanup blocked its caller; filled in by the
// overload below for benchmarks, never by the shell itself.
struct ShutdownTimings {
  std::chrono::nanoseconds tree_sweep{};   // kill_process_tree on the service's pid
  std::chrono::nanoseconds forced_kill{};  // SIGKILL through the child handle
  std::chrono::nanoseconds port_sweep{};   // lsof, then kill for each listener of ours
  std::chrono::nanoseconds mark_sweep{};   // SIGTERM, grace, SIGKILL to what carries our mark
  std::chrono::nanoseconds container_end{};  // the kernel ends what is left in the container
};

// The steps with tools (and the mark's grace) share this much time; what they
// have not reached by then the container's end reaches.
inline constexpr std::chrono::milliseconds kToolStepsDeadline{2000};
// How long the kernel may take to empty the container.
inline constexpr std::chrono::milliseconds kContainerEndLimit{3000};

// Takes the recorded service out of `state` and terminates it: SIGTERM to its
// tree (deepest first), SIGKILL to the service itself, then SIGTERM to every
// process of the shell's user still listening on its port, then SIGTERM to
// every process that still carries this shell's mark, SIGKILL to those left
// after a short grace; these steps share one deadline. Last, the kernel ends
// whatever is left in the service's container, and the call returns once it
// is empty. With nothing recorded it runs no tool, so a second call does
// nothing. Never fails outward; its only line of its own names a listener of
// another user that it left alone.
void cleanup_kestovar_sidecar(KestovarState& state);

// The same, recording the steps' durations in `timings` when it is not null.
// With nothing recorded no step runs and `timings` is left untouched.
void cleanup_kestovar_sidecar(KestovarState& state, ShutdownTimings* timings);

// Whether the port sweep signals the processes of the shell's user that
// listen on the service's port. While the application goes on, such a
// listener is left alone: the service's family is ended without it (by the
// mark and the container), and a listener outside the family is another
// program, one that may have made the start fail or taken the port since.
enum class PortListeners { kSignalled, kLeftAlone };

// The same for a service whose start failed or which has ended, while the
// application goes on: the slot stays open for the next start, and the
// port's listeners are left alone. Does nothing once the exit cleanup has
// run, which stops the service itself.
void retire_kestovar_sidecar(KestovarState& state);

// Stops what is left of a service that failed its start or has ended, as
// retire_kestovar_sidecar does; for a caller that has announced a start.
void stop_remains_before_start(KestovarState& state);

// The steps after the take-out, for a handle already out of the slot.
void stop_kestovar_sidecar(KestovarHandle handle, ShutdownTimings* timings = nullptr,
                           PortListeners listeners = PortListeners::kSignalled);

}  // namespace plimsar
