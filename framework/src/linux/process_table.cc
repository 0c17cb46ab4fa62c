// The Linux process table: /proc for reading, pidfds for pinning and signalling.

#include "framework/process_table.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "framework/decimal.h"
#include "framework/paths.h"
#include "framework/text.h"
#include "linux/kernel_file.h"

namespace fw {
namespace {

// Reads /proc/<pid>/<name> whole; nullopt when the process is gone or the file cannot be opened.
std::optional<std::string> read_proc_file(uint32_t pid, const char* name) {
  return detail::read_kernel_file("/proc/" + std::to_string(pid) + "/" + name);
}

}  // namespace

// A pidfd keeps naming this process even after its id is reused, so signals and waits through it
// cannot reach a newcomer.
std::optional<ProcessRef> ProcessRef::open(uint32_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return std::nullopt;
  return ProcessRef(pid, static_cast<int>(fd));
}

// The moved-from object keeps fd -1, so its destructor and signal() do nothing.
ProcessRef::ProcessRef(ProcessRef&& other) noexcept
    : pid_(other.pid_), fd_(std::exchange(other.fd_, -1)) {}

// The fd held until now is closed first, so none leaks; moving an object into itself changes
// nothing.
ProcessRef& ProcessRef::operator=(ProcessRef&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    pid_ = other.pid_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ProcessRef::~ProcessRef() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProcessRef::signal(int signal) const {
  return fd_ >= 0 && ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
}

// A moved-from ref counts as ended; otherwise any nonzero poll result, which includes readability
// once the process has ended, counts too.
bool ProcessRef::ended() const {
  pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
  return fd_ < 0 || ::poll(&entry, 1, 0) != 0;
}

// Returns the processes still running at the deadline, so an empty result means all have ended. A
// limit of zero makes one pass with no wait. Rounding up turns 0.4 ms left into 1 ms instead of
// stopping early.
std::vector<ProcessRef> wait_for_end(std::vector<ProcessRef> processes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::erase_if(processes, [](const ProcessRef& process) { return process.ended(); });
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (processes.empty() || left.count() <= 0) return processes;
    // A pidfd becomes readable when its process ends: one poll waits for the first.
    std::vector<pollfd> entries;
    for (const auto& process : processes) entries.push_back(pollfd{.fd = process.fd_, .events = POLLIN, .revents = 0});
    ::poll(entries.data(), entries.size(), static_cast<int>(left.count()));
  }
}

// The inode of this link identifies the PID namespace the process is in.
std::optional<uint64_t> own_pid_namespace() {
  struct stat info {};
  if (::stat("/proc/self/ns/pid", &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_ino);
}

// Only names that parse as nonzero decimals are taken, so entries like "self" drop out; a /proc
// that cannot be opened gives an empty list.
std::vector<uint32_t> process_ids() {
  std::vector<uint32_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto pid = parse_decimal<uint32_t>(entry.path().filename().string());
    if (pid && *pid != 0) pids.push_back(*pid);
  }
  return pids;
}

// A process counts as the user's when its /proc directory is owned by this process's effective
// user id; this process itself is left out.
std::vector<uint32_t> own_user_processes() {
  std::vector<uint32_t> pids;
  const uid_t me = ::geteuid();
  const auto self = static_cast<uint32_t>(::getpid());
  for (const uint32_t pid : process_ids()) {
    struct stat info {};
    if (pid == self || ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0 || info.st_uid != me) continue;
    pids.push_back(pid);
  }
  return pids;
}

std::optional<std::string> environment_value(uint32_t pid, std::string_view name) {
  const auto block = read_proc_file(pid, "environ");
  if (!block) return std::nullopt;
  return find_environment_value(*block, name);
}

// Each of these reads stat anew, so two calls for one pid can describe two processes if the id is
// reused between them.
std::optional<char> process_state(uint32_t pid) {
  const auto stat = read_proc_file(pid, "stat");
  if (!stat) return std::nullopt;
  return parse_stat_state(*stat);
}

std::optional<uint64_t> process_start_time(uint32_t pid) {
  const auto stat = read_proc_file(pid, "stat");
  if (!stat) return std::nullopt;
  return parse_stat_start_time(*stat);
}

std::optional<uint32_t> process_parent(uint32_t pid) {
  const auto stat = read_proc_file(pid, "stat");
  if (!stat) return std::nullopt;
  return parse_stat_parent(*stat);
}

// Arguments are separated by NULs: "ls\0-l\0" drops its last NUL and becomes "ls -l". An empty
// file gives nullopt.
std::optional<std::string> process_command_line(uint32_t pid) {
  auto arguments = read_proc_file(pid, "cmdline");
  if (!arguments || arguments->empty()) return std::nullopt;
  if (arguments->back() == '\0') arguments->pop_back();
  std::replace(arguments->begin(), arguments->end(), '\0', ' ');
  return utf8_lossy(*arguments);
}

std::optional<uint32_t> process_real_user(uint32_t pid) {
  const auto status = read_proc_file(pid, "status");
  if (!status) return std::nullopt;
  return parse_status_real_user(*status);
}

}  // namespace fw
