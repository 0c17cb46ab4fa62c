#include "kestovar_sidecar/port_sweep.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "framework/tool_run.h"
#include "kestovar_sidecar/line_sink.h"
#include "kestovar_sidecar/process_tools.h"
#include "texts.h"

namespace plimsar {
namespace {

// Ids only (t), one per line, of processes with a TCP socket (i) on `port`
// that is listening (s). The port goes in the same argument as the protocol.
std::vector<std::string> lsof_listeners_argv(uint16_t port) {
  return {"lsof", "-tiTCP:" + std::to_string(port), "-sTCP:LISTEN"};
}

void say_left_alone(uint16_t port, uint32_t pid, uint32_t user) {
  std::string line;
  line.append(text::kPortSweepPort).append(std::to_string(port));
  line.append(text::kPortSweepLeftAlone).append(std::to_string(pid));
  line.append(text::kPortSweepOfUser).append(std::to_string(user));
  line.append(text::kPortSweepShellUser).append(std::to_string(::getuid())).append("\n");
  // Straight to the descriptor and never waiting long: a stuck standard error
  // must not hold up the exit.
  LineSink(STDERR_FILENO, kOutputStallLimit).write_line(line);
}

}  // namespace

std::optional<uint32_t> real_user_of_pinned(const fw::ProcessRef& process) {
  const auto user = fw::process_real_user(process.pid());
  // Checked after the read: a process still running under the pin is the one
  // whose status was read.
  if (!user || process.ended()) return std::nullopt;
  return user;
}

void signal_own_port_listeners(uint16_t port, const fw::ToolDeadline& deadline) {
  auto listeners = fw::with_context(fw::run_captured(lsof_listeners_argv(port), deadline.next_limit()),
                                    std::string(text::kListPortOwnersFailed));
  if (!listeners) return;
  for (const auto& line : output_lines(*listeners)) {
    const auto pid = parse_pid(trim_white_space(line));
    if (!pid || !names_one_process(*pid)) continue;
    const auto process = fw::ProcessRef::open(*pid);
    if (!process) continue;  // ended since lsof saw it
    const auto user = real_user_of_pinned(*process);
    if (!user) continue;
    if (*user != ::getuid()) {
      say_left_alone(port, *pid, *user);
      continue;
    }
    // Through kill, by id, as every other signal at exit: the process may
    // still end and its id be taken between the check and kill's own call,
    // but it was ours a moment ago and ids are handed out in turn.
    send_term_signal(line, deadline);
  }
}

}  // namespace plimsar
