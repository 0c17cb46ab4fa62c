#include "kestovar_sidecar/shutdown_cleanup.h"

#include <algorithm>
#include <utility>

#include "kestovar_sidecar/port_sweep.h"
#include "kestovar_sidecar/process_tools.h"
#include "kestovar_sidecar/service_mark.h"

namespace plimsar {

void cleanup_kestovar_sidecar(KestovarState& state) { cleanup_kestovar_sidecar(state, nullptr); }

void cleanup_kestovar_sidecar(KestovarState& state, ShutdownTimings* timings) {
  // Taking the handle out first makes any later call a no-op.
  std::optional<KestovarHandle> handle = state.take();
  if (!handle) return;
  stop_kestovar_sidecar(std::move(*handle), timings);
}

void retire_kestovar_sidecar(KestovarState& state) {
  // Announced as a start, so that an exit meanwhile waits for the stop.
  if (!state.begin_launch()) return;
  const AnnouncedLaunch announced{state};  // also when a step throws: the exit would wait for ever
  stop_remains_before_start(state);
}

void stop_remains_before_start(KestovarState& state) {
  if (auto handle = state.take_for_new_start()) {
    stop_kestovar_sidecar(std::move(*handle), nullptr, PortListeners::kLeftAlone);
  }
}

void stop_kestovar_sidecar(KestovarHandle handle, ShutdownTimings* timings, PortListeners listeners) {
  using Clock = std::chrono::steady_clock;
  auto mark = Clock::now();
  const auto record = [&](std::chrono::nanoseconds ShutdownTimings::*step) {
    if (!timings) return;
    const auto now = Clock::now();
    timings->*step = now - mark;
    mark = now;
  };

  const fw::ToolDeadline deadline(kToolStepsDeadline);
  // A service that ended by itself has been reaped, and its id may belong to
  // another process by now: the tree is swept only while the id is still ours.
  (void)handle.child.while_unreaped([&](uint32_t pid) { (void)kill_process_tree(pid, deadline); });
  record(&ShutdownTimings::tree_sweep);
  // No grace period: the service gets SIGKILL right after its SIGTERM.
  (void)std::move(handle.child).kill();
  record(&ShutdownTimings::forced_kill);

  // Whatever of ours still holds the port is signalled too.
  if (listeners == PortListeners::kSignalled) signal_own_port_listeners(handle.port, deadline);
  record(&ShutdownTimings::port_sweep);

  // What the steps above cannot reach: a descendant that left the tree, one
  // that ignores SIGTERM, one whose parent did not pass SIGTERM on.
  end_marked_processes_of_this_shell(std::min(kMarkedGrace, deadline.next_limit()));
  record(&ShutdownTimings::mark_sweep);

  // What no step above could end, the kernel does: nothing in the container
  // can have left it.
  if (handle.container) (void)handle.container->end_all(kContainerEndLimit);
  record(&ShutdownTimings::container_end);
}

}  // namespace plimsar
