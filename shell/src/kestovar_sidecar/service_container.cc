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
  return std::string(text::kServiceGroupPrefix) + std::to_string(pid) + "-" + std::to_string(start.value_or(0));
}

bool service_container_abandoned(std::string_view name) {
  if (!name.starts_with(text::kServiceGroupPrefix)) return false;
  name.remove_prefix(text::kServiceGroupPrefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  const auto pid = fw::parse_decimal<uint32_t>(name.substr(0, dash));
  const auto start = fw::parse_decimal<uint64_t>(name.substr(dash + 1));
  if (!pid || *pid == 0 || !start) return false;
  return !shell_is_running(ServiceMark{.shell_pid = *pid, .shell_start_time = *start, .shell_exe = {}});
}

fw::ProcessContainer prepare_service_container() {
  auto container = fw::ProcessContainer::prepare(service_container_name());
  say_once(container);
  return container;
}

void end_abandoned_service_containers() {
  fw::end_abandoned_control_groups(text::kServiceGroupPrefix, service_container_abandoned);
}

}  // namespace plimsar
