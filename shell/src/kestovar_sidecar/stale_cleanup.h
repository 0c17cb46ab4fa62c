#pragma once
// Removes service processes that an earlier run of this installation left
// behind: orphans (adopted by pid 1) running the kestovar_sidecar that lies
// beside our own executable, and every process marked by a shell of this
// installation that no longer runs (SIGTERM, then SIGKILL after a short grace).

#include <filesystem>

namespace plimsar {

// Sweeps the leftovers of the installation of the running executable. Never
// fails outward and prints nothing; returns once each leftover was signalled.
void cleanup_stale_kestovar_sidecars();

// The same for the installation whose shell executable is `shell_exe`, taken
// as given: links are not resolved, so a service started through another path
// to the same file is not matched.
void cleanup_stale_kestovar_sidecars_of(const std::filesystem::path& shell_exe);

}  // namespace plimsar
