#include "kestovar_sidecar/service_mark.h"

#include <signal.h>
#include <unistd.h>

#include <vector>

#include "framework/decimal.h"
#include "framework/paths.h"
#include "framework/process_table.h"
#include "texts.h"

namespace plimsar {

std::string format_service_mark(const ServiceMark& mark) {
  return std::to_string(mark.shell_pid) + ":" + std::to_string(mark.shell_start_time) + ":" + mark.shell_exe;
}

std::optional<ServiceMark> parse_service_mark(std::string_view value) {
  const auto first = value.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = value.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto pid = fw::parse_decimal<uint32_t>(value.substr(0, first));
  const auto start = fw::parse_decimal<uint64_t>(value.substr(first + 1, second - first - 1));
  const auto exe = value.substr(second + 1);
  if (!pid || *pid == 0 || !start || exe.empty()) return std::nullopt;
  return ServiceMark{.shell_pid = *pid, .shell_start_time = *start, .shell_exe = std::string(exe)};
}

fw::Result<ServiceMark> own_service_mark() {
  auto exe = fw::current_exe();
  if (!exe) return fw::fail(std::move(exe.error()));
  const auto pid = static_cast<uint32_t>(::getpid());
  const auto start = fw::process_start_time(pid);
  if (!start) return fw::fail("cannot read this process's start time");
  return ServiceMark{.shell_pid = pid, .shell_start_time = *start, .shell_exe = exe->native()};
}

bool shell_is_running(const ServiceMark& mark) {
  // Pinned before the start time is read: if the id was taken over, the start
  // time differs; if not, the pin is the marking shell itself.
  const auto process = fw::ProcessRef::open(mark.shell_pid);
  if (fw::process_start_time(mark.shell_pid) != mark.shell_start_time) return false;
  // A killed shell keeps its entry and its start time until its parent reaps
  // it, and its main thread shows as ended while the others are still on
  // their way out: either way it runs nothing any more.
  const auto state = fw::process_state(mark.shell_pid);
  if (!state || *state == 'Z' || *state == 'X') return false;
  return !(process && process->ended());
}

std::size_t end_marked_processes(const std::function<bool(const ServiceMark&)>& select,
                                 std::chrono::milliseconds grace) {
  std::vector<fw::ProcessRef> signalled;
  for (const uint32_t pid : fw::own_user_processes()) {
    // Pinned first: the mark read next belongs to the very process signalled.
    auto process = fw::ProcessRef::open(pid);
    if (!process) continue;
    const auto value = fw::environment_value(pid, text::kServiceMarkVar);
    if (!value) continue;
    const auto mark = parse_service_mark(*value);
    if (!mark || !select(*mark)) continue;
    if (process->signal(SIGTERM)) signalled.push_back(std::move(*process));
  }
  const std::size_t count = signalled.size();
  for (const auto& stubborn : fw::wait_for_end(std::move(signalled), grace)) (void)stubborn.signal(SIGKILL);
  return count;
}

void end_marked_processes_of_this_shell(std::chrono::milliseconds grace) {
  const auto own = own_service_mark();
  if (!own) return;
  // The id and start time name this shell for good; the executable's path is
  // left out, since it reads " (deleted)" once a package upgrade replaced it.
  (void)end_marked_processes(
      [&](const ServiceMark& mark) {
        return mark.shell_pid == own->shell_pid && mark.shell_start_time == own->shell_start_time;
      },
      grace);
}

void end_marked_leftovers_of(const std::filesystem::path& shell_exe) {
  (void)end_marked_processes([&](const ServiceMark& mark) {
    return mark.shell_exe == shell_exe.native() && !shell_is_running(mark);
  });
}

}  // namespace plimsar
