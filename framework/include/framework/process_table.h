#pragma once
// Other processes of the same user, read from the kernel's process table, and
// handles that pin one process so that a signal never reaches a process that
// merely inherited its id.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// A handle on one running process (a pidfd). Move-only; closing it does
// nothing to the process.
class ProcessRef {
 public:
  // Pins the process with this id; nothing when there is none or it cannot be
  // opened (it ended, or belongs to someone we may not signal).
  static std::optional<ProcessRef> open(uint32_t pid);

  ProcessRef(ProcessRef&& other) noexcept;
  ProcessRef& operator=(ProcessRef&& other) noexcept;
  ProcessRef(const ProcessRef&) = delete;
  ProcessRef& operator=(const ProcessRef&) = delete;
  ~ProcessRef();

  uint32_t pid() const { return pid_; }
  // Sends `signal` to exactly this process; false once it has ended.
  bool signal(int signal) const;
  // True once the process has ended (it may still wait to be reaped).
  bool ended() const;

 private:
  ProcessRef(uint32_t pid, int fd) : pid_(pid), fd_(fd) {}
  friend std::vector<ProcessRef> wait_for_end(std::vector<ProcessRef>, std::chrono::milliseconds);
  uint32_t pid_ = 0;
  int fd_ = -1;
};

// Waits until every process has ended or `limit` has passed, whichever comes
// first, and returns the processes still running.
std::vector<ProcessRef> wait_for_end(std::vector<ProcessRef> processes, std::chrono::milliseconds limit);

// The inode number that names this process's PID namespace (/proc/self/ns/pid).
std::optional<uint64_t> own_pid_namespace();

// The ids of every process in /proc, whoever it runs as.
std::vector<uint32_t> process_ids();

// The ids of the processes that run as our own user, this process excluded.
std::vector<uint32_t> own_user_processes();

// The value of `name` in the environment `pid` was started with; nothing when
// the variable is absent or the environment cannot be read.
std::optional<std::string> environment_value(uint32_t pid, std::string_view name);

// When the process started, in clock ticks since boot: with the id, this names
// one process for good, since an id is never reused within one tick.
std::optional<uint64_t> process_start_time(uint32_t pid);

// The state letter of the process's main thread (field 3 of /proc/<pid>/stat):
// 'Z' or 'X' once it has ended, which a killed process shows while its other
// threads are still on their way out.
std::optional<char> process_state(uint32_t pid);

// The command line as ps shows it: the arguments joined by blanks, decoded as
// UTF-8 (invalid bytes become U+FFFD).
std::optional<std::string> process_command_line(uint32_t pid);

// The parent's id (field 4 of /proc/<pid>/stat).
std::optional<uint32_t> process_parent(uint32_t pid);

// The real user id of the process: the first field of "Uid:" in
// /proc/<pid>/status. Unlike the owner of /proc/<pid>, which is root for a
// process that changed its user, it is who the process runs as.
std::optional<uint32_t> process_real_user(uint32_t pid);

// --- Parsing, exposed for tests ---

// The value of `name` in an environment block: NUL-separated NAME=value
// entries, as /proc/<pid>/environ holds them. The first entry wins.
std::optional<std::string> find_environment_value(std::string_view block, std::string_view name);

// Field 22 (starttime) of a /proc/<pid>/stat line. The command name in field 2
// may hold spaces and parentheses, so fields are counted after its last ')'.
std::optional<uint64_t> parse_stat_start_time(std::string_view stat);

// Field 3 (state) of a /proc/<pid>/stat line, the first after the command name.
std::optional<char> parse_stat_state(std::string_view stat);

// Field 4 (ppid) of a /proc/<pid>/stat line.
std::optional<uint32_t> parse_stat_parent(std::string_view stat);

// The first number after "Uid:" in the text of /proc/<pid>/status.
std::optional<uint32_t> parse_status_real_user(std::string_view status);

}  // namespace fw
