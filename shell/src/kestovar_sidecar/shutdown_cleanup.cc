#include "kestovar_sidecar/shutdown_cleanup.h"

#include <string>
#include <utility>

#include "framework/tool_run.h"
#include "kestovar_sidecar/process_tools.h"
#include "kestovar_sidecar/service_mark.h"
#include "texts.h"

namespace plimsar {
namespace {

// Ids only (t), one per line, of processes with a TCP socket (i) on `port`
// that is listening (s). The port goes in the same argument as the protocol.
std::vector<std::string> lsof_listeners_argv(uint16_t port) {
  return {"lsof", "-tiTCP:" + std::to_string(port), "-sTCP:LISTEN"};
}

}  // namespace

void cleanup_kestovar_sidecar(KestovarState& state) { cleanup_kestovar_sidecar(state, nullptr); }

void cleanup_kestovar_sidecar(KestovarState& state, ShutdownTimings* timings) {
  // Taking the handle out first makes any later call a no-op.
  std::optional<KestovarHandle> handle = state.take();
  if (!handle) return;
  stop_kestovar_sidecar(std::move(*handle), timings);
}

void stop_kestovar_sidecar(KestovarHandle handle, ShutdownTimings* timings) {
  using Clock = std::chrono::steady_clock;
  auto mark = Clock::now();
  const auto record = [&](std::chrono::nanoseconds ShutdownTimings::*step) {
    if (!timings) return;
    const auto now = Clock::now();
    timings->*step = now - mark;
    mark = now;
  };

  // A service that ended by itself has been reaped, and its id may belong to
  // another process by now: the tree is swept only while the id is still ours.
  (void)handle.child.while_unreaped([](uint32_t pid) { (void)kill_process_tree(pid); });
  record(&ShutdownTimings::tree_sweep);
  // No grace period: the service gets SIGKILL right after its SIGTERM.
  (void)std::move(handle.child).kill();
  record(&ShutdownTimings::forced_kill);

  // Whatever still holds the port (a descendant the sweep missed, or any
  // other process) is signalled too, alone, without its descendants.
  auto listeners =
      fw::with_context(fw::run_captured(lsof_listeners_argv(handle.port)), std::string(text::kListPortOwnersFailed));
  if (listeners) {
    for (const auto& line : output_lines(*listeners)) {
      if (trim_white_space(line).empty()) continue;
      send_term_signal(line);
    }
  }
  record(&ShutdownTimings::port_sweep);

  // What the steps above cannot reach: a descendant that left the tree, one
  // that ignores SIGTERM, one whose parent did not pass SIGTERM on.
  end_marked_processes_of_this_shell();
  record(&ShutdownTimings::mark_sweep);
}

}  // namespace plimsar
