#pragma once
// The mark that the shell gives its service: an environment variable naming
// this shell (process id, start time, executable). Every descendant of the
// service inherits it, whatever becomes of its parent: a process that left
// its group, was re-parented to a subreaper or outlived a killed shell still
// carries it, so the shell can find its whole family without any tool.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/error.h"

namespace plimsar {

struct ServiceMark {
  uint32_t shell_pid = 0;
  uint64_t shell_start_time = 0;  // clock ticks since boot, as /proc/<pid>/stat has it
  std::string shell_exe;          // bytes of the path, as the kernel reports it

  friend bool operator==(const ServiceMark&, const ServiceMark&) = default;
};

// "<pid>:<start time>:<executable>"; the path comes last, so it may hold ':'.
std::string format_service_mark(const ServiceMark& mark);
std::optional<ServiceMark> parse_service_mark(std::string_view value);

// The mark of the running shell.
fw::Result<ServiceMark> own_service_mark();

// True while the shell that `mark` names still runs: the same id, started at
// the same time, and not ended (a shell waiting to be reaped runs nothing).
bool shell_is_running(const ServiceMark& mark);

// How long marked processes get between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kMarkedGrace{1000};

// Sends SIGTERM to every process of ours whose mark `select` accepts, then
// SIGKILL to those still running after `grace`. Each process is pinned before
// its mark is read, so a process that took over an id is never hit. Returns
// how many processes were signalled.
std::size_t end_marked_processes(const std::function<bool(const ServiceMark&)>& select,
                                 std::chrono::milliseconds grace = kMarkedGrace);

// At exit: whatever still carries this shell's own mark, given `grace`.
void end_marked_processes_of_this_shell(std::chrono::milliseconds grace = kMarkedGrace);

// At start: processes marked by a shell of the installation at `shell_exe`
// that no longer runs.
void end_marked_leftovers_of(const std::filesystem::path& shell_exe);

}  // namespace plimsar
