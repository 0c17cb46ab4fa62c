#include "kestovar_sidecar/stale_cleanup.h"

#include <string>

#include "framework/paths.h"
#include "framework/text.h"
#include "kestovar_sidecar/process_tools.h"
#include "kestovar_sidecar/service_mark.h"
#include "texts.h"

namespace plimsar {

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

  auto rows = list_processes();
  if (!rows) return;
  for (const auto& row : *rows) {
    // Only orphans: a service with a living parent belongs to a running shell.
    // Its descendants are reached through the tree sweep, not matched here.
    if (row.ppid != 1) continue;
    if (!row.command.starts_with(service_prefix)) continue;
    (void)kill_process_tree(row.pid);
  }
  // Whatever a shell of this installation that no longer runs left behind,
  // wherever it was adopted and whatever it ignores.
  end_marked_leftovers_of(shell_exe);
}

}  // namespace plimsar
