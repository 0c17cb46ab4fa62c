#include "kestovar_sidecar/stale_cleanup.h"

#include <signal.h>

#include <string>
#include <vector>

#include "framework/paths.h"
#include "framework/text.h"
#include "framework/process_table.h"
#include "kestovar_sidecar/process_tools.h"
#include "kestovar_sidecar/service_container.h"
#include "kestovar_sidecar/service_mark.h"
#include "texts.h"

namespace plimsar {
namespace {

// Pins the process and checks, under the pin, that it is still an orphaned
// service: the id read from ps may have been taken over since.
std::optional<fw::ProcessRef> pin_orphaned_service(uint32_t pid, const std::string& service_prefix) {
  auto pinned = fw::ProcessRef::open(pid);
  if (!pinned) return std::nullopt;
  const auto command = fw::process_command_line(pid);
  const auto parent = fw::process_parent(pid);
  if (!command || !command->starts_with(service_prefix) || parent != 1u || pinned->ended()) return std::nullopt;
  return pinned;
}

}  // namespace

void cleanup_stale_kestovar_sidecars() {
  auto exe = fw::with_context(fw::current_exe(), std::string(text::kExePathUnknown));
  // Without our own path we cannot tell our leftovers from anything else, so
  // nothing is touched; the error is not shown to anyone.
  if (!exe) return;
  cleanup_stale_kestovar_sidecars_of(*exe);
}

void cleanup_stale_kestovar_sidecars_of(const std::filesystem::path& shell_exe) {
  // The service is started by its absolute path beside the shell, so that
  // path is the first word of its command line.
  std::filesystem::path service = shell_exe;
  service.replace_filename(std::string(text::kSidecarName));
  const std::string service_prefix = fw::utf8_lossy(service.native());

  // The families in the control groups of shells that no longer run end at
  // once, whatever they did to their marks.
  end_abandoned_service_containers();

  auto rows = list_processes();
  if (rows) {
    std::vector<fw::ProcessRef> signalled;
    for (const auto& row : *rows) {
      // Only orphans: a service with a living parent belongs to a running shell.
      // Its descendants are reached through the tree sweep, not matched here.
      if (row.ppid != 1) continue;
      if (!row.command.starts_with(service_prefix)) continue;
      if (auto pinned = pin_orphaned_service(row.pid, service_prefix)) signalled.push_back(std::move(*pinned));
      (void)kill_process_tree(row.pid);
    }
    // A leftover that ignores SIGTERM gets SIGKILL after the same grace as
    // the marked ones.
    for (const auto& stubborn : fw::wait_for_end(std::move(signalled), kMarkedGrace)) (void)stubborn.signal(SIGKILL);
  }
  // Whatever a shell of this installation that no longer runs left behind,
  // wherever it was adopted and whatever it ignores.
  end_marked_leftovers_of(shell_exe);
}

}  // namespace plimsar
