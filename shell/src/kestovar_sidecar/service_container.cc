/*
 * Names the service's container after this shell by its PID namespace, pid and start time, so a
 * later start can parse the name back and ask `shell_is_running` whether that shell is gone.
 * `end_abandoned_service_containers` applies that test to every group with the prefix.
 * `prepare_service_container` reports on standard error when the container is weaker than a
 * control group.
 */
#include "kestovar_sidecar/service_container.h"

#include <unistd.h>

#include <atomic>

#include "framework/decimal.h"
#include "kestovar_sidecar/line_sink.h"
#include "kestovar_sidecar/service_mark.h"
#include "texts.h"

namespace plimsar {
namespace {

void say_once(const fw::ProcessContainer& container) {
  static std::atomic<bool> said{false};
  // Control groups return before the exchange, so only the first weaker container is announced,
  // once per process even across threads.
  if (container.kind() == fw::ContainerKind::kControlGroup || said.exchange(true)) return;
  const std::string_view what = container.kind() == fw::ContainerKind::kPidNamespace ? text::kHeldInPidNamespace
                                                                                        : text::kHeldByMarkOnly;
  std::string line(what);
  line.append(" (").append(container.why_weaker()).append(")\n");
  LineSink(STDERR_FILENO, kOutputStallLimit).write_line(line);
}

}  // namespace

std::string service_container_name() {
  const auto pid = static_cast<uint32_t>(::getpid());
  const auto start = fw::process_start_time(pid);
  // An unreadable namespace or start time is written as 0 in the name.
  return std::string(text::kServiceGroupPrefix) + std::to_string(fw::own_pid_namespace().value_or(0)) + "-" +
         std::to_string(pid) + "-" + std::to_string(start.value_or(0));
}

bool service_container_abandoned(std::string_view name, std::optional<uint64_t> own_namespace) {
  if (!name.starts_with(text::kServiceGroupPrefix)) return false;
  name.remove_prefix(text::kServiceGroupPrefix.size());
  const auto first = name.find('-');
  // After the prefix, "12-345-678" gives first = 2 and second = 6, so pid is "345" and the start
  // time is "678".
  const auto second = first == std::string_view::npos ? first : name.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  const auto pid_namespace = fw::parse_decimal<uint64_t>(name.substr(0, first));
  const auto pid = fw::parse_decimal<uint32_t>(name.substr(first + 1, second - first - 1));
  const auto start = fw::parse_decimal<uint64_t>(name.substr(second + 1));
  if (!pid_namespace || !pid || *pid == 0 || !start) return false;
  // A shell's id means something only in its own PID namespace: from any
  // other (a container, a sandbox sharing the hierarchy) a running shell
  // would look gone, so its group is not ours to judge.
  if (own_namespace != pid_namespace) return false;
  // An empty executable is enough here: `shell_is_running` compares only the id, the start time
  // and the process state.
  return !shell_is_running(ServiceMark{.shell_pid = *pid, .shell_start_time = *start, .shell_exe = {}});
}

fw::ProcessContainer prepare_service_container() {
  auto container = fw::ProcessContainer::prepare(service_container_name());
  say_once(container);
  return container;
}

void end_abandoned_service_containers() {
  // Read once, before the sweep, and shared by every name the callback judges.
  const auto own_namespace = fw::own_pid_namespace();
  fw::end_abandoned_control_groups(text::kServiceGroupPrefix, [own_namespace](std::string_view name) {
    return service_container_abandoned(name, own_namespace);
  });
}

}  // namespace plimsar
