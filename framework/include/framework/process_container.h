#pragma once
// A container the kernel keeps for a child and every process that descends
// from it. No descendant can leave it by starting a session, clearing its
// environment, rewriting its title, turning non-dumpable or forking to new
// ids, so ending the container ends the whole family, and nothing else.
//
// Two kinds, the stronger first:
//  - a control group (cgroup v2) of its own below ours, where we may write
//    there: ended at once with cgroup.kill, empty when cgroup.events says so;
//  - a PID namespace of its own, made through a user namespace that maps our
//    user to itself: its first process is a small init that passes signals
//    on to the child and reaps; when the init ends, the kernel ends everything
//    inside before the init is gone.
// Where neither can be had, the container is none and holds nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/process_table.h"

namespace fw {

enum class ContainerKind { kControlGroup, kPidNamespace, kNone };

// What a child must do between fork and exec to enter a container; filled in
// before the fork, read by async-signal-safe code only.
struct ContainerEntry {
  ContainerKind kind = ContainerKind::kNone;
  std::string cgroup_procs;  // "<group>/cgroup.procs" for a control group
};

class ProcessContainer {
 public:
  // The strongest kind this process can make: a control group named `name`
  // below our own, else a PID namespace, else none. Never fails: the reasons
  // for a weaker kind are kept in why_weaker().
  static ProcessContainer prepare(const std::string& name);

  ProcessContainer(ProcessContainer&&) noexcept = default;
  ProcessContainer& operator=(ProcessContainer&&) noexcept = default;
  ProcessContainer(const ProcessContainer&) = delete;
  ProcessContainer& operator=(const ProcessContainer&) = delete;
  // Removes the control group once it is empty; ends nothing.
  ~ProcessContainer();

  ContainerKind kind() const { return entry_.kind; }
  // Why no stronger kind was available; empty for a control group.
  const std::string& why_weaker() const { return why_weaker_; }
  const ContainerEntry& entry() const { return entry_; }

  // Called once the child (started with entry()) runs: for a PID namespace
  // this finds and pins the namespace's init, the child's only child.
  void started(uint32_t child_pid);

  // True when the process with this id runs inside the container.
  bool holds(uint32_t pid) const;

  // Ends everything inside at once and waits until nothing is left, for at
  // most `limit`. True when the container is empty. Does nothing for none.
  bool end_all(std::chrono::milliseconds limit);

 private:
  ProcessContainer() = default;

  ContainerEntry entry_;
  std::string why_weaker_;
  std::string cgroup_dir_;       // absolute path of the group
  std::string cgroup_relative_;  // its path as /proc/<pid>/cgroup shows it
  std::optional<ProcessRef> init_;
  std::string namespace_link_;   // "pid:[inode]" of the namespace
};

// At start: ends what is left in control groups whose name starts with
// `prefix`, wherever in our cgroup hierarchy they are, when `abandoned` says
// their owner no longer runs, and removes them. Groups we may not write are
// left alone.
void end_abandoned_control_groups(std::string_view prefix,
                                  const std::function<bool(std::string_view name)>& abandoned);

// --- Parsing, exposed for tests ---

// The mount point of the first cgroup2 file system in the text of
// /proc/self/mountinfo, with its octal escapes (\040 for a blank) undone.
std::optional<std::string> parse_cgroup2_mount(std::string_view mountinfo);

// Our path in the unified hierarchy: the "0::" line of /proc/<pid>/cgroup.
std::optional<std::string> parse_unified_cgroup_path(std::string_view cgroup_file);

}  // namespace fw
