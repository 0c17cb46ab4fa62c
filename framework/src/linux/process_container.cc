// Control groups and PID namespaces as containers for a child's family.

#include "framework/process_container.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "linux/kernel_file.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using detail::read_kernel_file;

bool write_file(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

std::string reason(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

std::optional<std::string> namespace_link(uint32_t pid) {
  std::error_code ec;
  const auto link = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec);
  if (ec) return std::nullopt;
  return link.string();
}

// The ids of the processes whose parent is `pid`, from /proc.
std::vector<uint32_t> children_of(uint32_t pid) {
  std::vector<uint32_t> children;
  for (const uint32_t candidate : process_ids()) {
    if (process_parent(candidate) == pid) children.push_back(candidate);
  }
  return children;
}

// Whether this process may make a user and a PID namespace: tried in a
// short-lived child, which is all a refusal (a sysctl, a security module, a
// limit of zero) can be learnt from.
std::optional<std::string> pid_namespace_refusal() {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return reason("pipe", errno);
  const pid_t probe = ::fork();
  if (probe < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return reason("fork", error);
  }
  if (probe == 0) {
    const int error = ::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0 : errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(0);
  }
  ::close(report[1]);
  int error = EPERM;
  (void)!::read(report[0], &error, sizeof error);
  ::close(report[0]);
  while (::waitpid(probe, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (error != 0) return reason("no user and PID namespace", error);
  return std::nullopt;
}

bool cgroup_populated(const std::string& dir) {
  const auto events = read_kernel_file(dir + "/cgroup.events");
  return !events || events->find("populated 0") == std::string::npos;
}

// Ends everything in the group and waits until it is empty; the kernel tells
// of the change through a priority event on cgroup.events.
bool kill_cgroup(const std::string& dir, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  if (!write_file(dir + "/cgroup.kill", "1")) {
    // Kernels before 5.14 have no cgroup.kill: each process is killed instead,
    // again until none is left (one may fork while it is being listed).
    if (const auto procs = read_kernel_file(dir + "/cgroup.procs")) {
      std::istringstream ids(*procs);
      for (pid_t pid = 0; ids >> pid;) ::kill(pid, SIGKILL);
    }
  }
  const int events = ::open((dir + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC);
  while (cgroup_populated(dir)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd entry{.fd = events, .events = POLLPRI, .revents = 0};
    if (events < 0 || ::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 20))) < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (events >= 0) ::close(events);
  const bool empty = !cgroup_populated(dir);
  if (empty) ::rmdir(dir.c_str());
  return empty;
}

// Where the unified hierarchy is mounted here.
std::optional<std::string> cgroup2_mount() {
  const auto mountinfo = read_kernel_file("/proc/self/mountinfo");
  return mountinfo ? parse_cgroup2_mount(*mountinfo) : std::nullopt;
}

}  // namespace

std::optional<std::string> parse_cgroup2_mount(std::string_view mountinfo) {
  while (!mountinfo.empty()) {
    const auto end = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, end);
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    const auto separator = line.find(" - ");
    if (separator == std::string_view::npos || !line.substr(separator + 3).starts_with("cgroup2 ")) continue;
    // Fields: id, parent id, major:minor, root, mount point, ...
    std::istringstream fields{std::string(line.substr(0, separator))};
    std::string skip, mount_point;
    if (!(fields >> skip >> skip >> skip >> skip >> mount_point)) continue;
    // The kernel writes a blank, a tab, a line feed and a backslash as a
    // backslash and three octal digits.
    std::string unescaped;
    for (std::size_t i = 0; i < mount_point.size(); ++i) {
      const bool escape = mount_point[i] == '\\' && mount_point.size() - i > 3 &&
                          mount_point.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos;
      if (escape) {
        unescaped += static_cast<char>(std::stoi(mount_point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        unescaped += mount_point[i];
      }
    }
    return unescaped;
  }
  return std::nullopt;
}

std::optional<std::string> parse_unified_cgroup_path(std::string_view cgroup_file) {
  while (!cgroup_file.empty()) {
    const auto end = cgroup_file.find('\n');
    const std::string_view line = cgroup_file.substr(0, end);
    if (line.starts_with("0::/")) return std::string(line.substr(3));
    if (end == std::string_view::npos) break;
    cgroup_file.remove_prefix(end + 1);
  }
  return std::nullopt;
}

ProcessContainer ProcessContainer::prepare(const std::string& name) {
  ProcessContainer container;
  const auto mount = cgroup2_mount();
  const auto own = read_kernel_file("/proc/self/cgroup").and_then(
      [](const std::string& text) { return parse_unified_cgroup_path(text); });
  if (!mount || !own) {
    container.why_weaker_ = "no cgroup v2 hierarchy";
  } else {
    // The root group is "/"; every other is named without a trailing slash.
    const std::string own_dir = *own == "/" ? "" : *own;
    const std::string parent = *mount + own_dir;
    const std::string dir = parent + "/" + name;
    // Moving a process needs write access to cgroup.procs of both groups and
    // of their common ancestor, which is our own group.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      container.why_weaker_ = reason("cannot make a control group in " + parent, errno);
    } else if (::access((dir + "/cgroup.procs").c_str(), W_OK) != 0 ||
               ::access((parent + "/cgroup.procs").c_str(), W_OK) != 0) {
      container.why_weaker_ = reason("cannot move processes in " + parent, errno);
      ::rmdir(dir.c_str());
    } else {
      container.entry_ = {.kind = ContainerKind::kControlGroup, .cgroup_procs = dir + "/cgroup.procs"};
      container.cgroup_dir_ = dir;
      container.cgroup_relative_ = own_dir + "/" + name;
      return container;
    }
  }
  if (auto refusal = pid_namespace_refusal()) {
    container.why_weaker_ += "; " + *refusal;
    return container;
  }
  container.entry_.kind = ContainerKind::kPidNamespace;
  return container;
}

ProcessContainer::~ProcessContainer() {
  if (!cgroup_dir_.empty()) ::rmdir(cgroup_dir_.c_str());
}

void ProcessContainer::started(uint32_t child_pid) {
  if (kind() != ContainerKind::kPidNamespace) return;
  // The child made the init before it let the start complete, and waits for
  // it: the init is its only child and keeps its id while the child lives.
  for (const uint32_t candidate : children_of(child_pid)) {
    auto pinned = ProcessRef::open(candidate);
    auto link = namespace_link(candidate);
    if (!pinned || !link || link == namespace_link(static_cast<uint32_t>(::getpid()))) continue;
    init_ = std::move(pinned);
    namespace_link_ = std::move(*link);
    return;
  }
}

bool ProcessContainer::holds(uint32_t pid) const {
  switch (kind()) {
    case ContainerKind::kControlGroup: {
      const auto file = read_kernel_file("/proc/" + std::to_string(pid) + "/cgroup");
      const auto path = file ? parse_unified_cgroup_path(*file) : std::nullopt;
      return path && *path == cgroup_relative_;
    }
    case ContainerKind::kPidNamespace:
      return !namespace_link_.empty() && namespace_link(pid) == namespace_link_;
    case ContainerKind::kNone:
      return false;
  }
  return false;
}

bool ProcessContainer::end_all(std::chrono::milliseconds limit) {
  switch (kind()) {
    case ContainerKind::kControlGroup:
      return kill_cgroup(cgroup_dir_, limit);
    case ContainerKind::kPidNamespace: {
      if (!init_) return true;
      // The init's end is reported only after the kernel has ended and reaped
      // everything else in its namespace.
      (void)init_->signal(SIGKILL);
      std::vector<ProcessRef> waiting;
      waiting.push_back(std::move(*init_));
      init_.reset();
      return wait_for_end(std::move(waiting), limit).empty();
    }
    case ContainerKind::kNone:
      return true;
  }
  return true;
}

void end_abandoned_control_groups(std::string_view prefix,
                                  const std::function<bool(std::string_view name)>& abandoned) {
  const auto mount = cgroup2_mount();
  if (!mount) return;
  // Shells started from a desktop each sit in a group of their own, so the
  // leftovers may be anywhere in the hierarchy; it holds a few hundred groups.
  std::error_code ec;
  constexpr int kDepth = 10;
  fs::recursive_directory_iterator walk(*mount, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    if (!walk->is_directory(ec) || walk->is_symlink(ec)) {
      continue;
    }
    if (walk.depth() >= kDepth) walk.disable_recursion_pending();
    const std::string name = walk->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    walk.disable_recursion_pending();
    const std::string dir = walk->path().string();
    if (::access((dir + "/cgroup.kill").c_str(), W_OK) != 0 || !abandoned(name)) continue;
    (void)kill_cgroup(dir, std::chrono::milliseconds(1000));
  }
}

}  // namespace fw
