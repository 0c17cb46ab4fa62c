#pragma once
// Finding and stopping service processes with the system's process tools
// (ps, pgrep, kill), run as short-lived children whose output we parse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/error.h"
#include "framework/tool_run.h"

namespace plimsar {

// One row of the process table.
struct PsProcess {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  // The full command line as ps prints it, trimmed; never empty.
  std::string command;

  friend bool operator==(const PsProcess&, const PsProcess&) = default;
};

// The process table in the order ps prints it. Fails only when ps cannot be
// started; lines that do not parse are skipped.
fw::Result<std::vector<PsProcess>> list_processes(const fw::ToolDeadline& deadline = {});

// False for the ids that kill reads as more than one process: 0 is our own
// process group, and anything above INT32_MAX is a negative number to it, a
// group or, for 4294967295, every process we may signal.
bool names_one_process(uint32_t pid);

// Sends SIGTERM to `pid` after all of its descendants, deepest first, each
// child's subtree before the next child. Fails, signalling nothing, when
// pgrep cannot be started for `pid`; failures further down only cost that
// subtree. Success means the tools ran, not that anything stopped. Once
// `deadline` has passed no tool is started: what is left is not signalled.
fw::Status kill_process_tree(uint32_t pid, const fw::ToolDeadline& deadline = {});

// Runs `kill -TERM <target>` on our own standard streams and waits for it. The
// target is passed as given. Whether kill could start and what it reported
// are ignored: kill itself writes its complaints to our standard error.
void send_term_signal(const std::string& target, const fw::ToolDeadline& deadline = {});

// --- Parsing of the tools' output, exposed for tests ---

// Captured output decoded as UTF-8 (invalid bytes become U+FFFD) and split at
// line feeds; a carriage return right before a line feed goes with it. A final
// line feed adds no empty line; empty output has no lines.
std::vector<std::string> output_lines(std::string_view bytes);

// `text` without leading and trailing Unicode White_Space. `text` is UTF-8.
std::string_view trim_white_space(std::string_view text);

// A decimal process id: ASCII digits, optionally after one '+', that fit in
// 32 bits. Anything else (a sign '-', blanks, other characters) is nothing.
std::optional<uint32_t> parse_pid(std::string_view text);

// "<pid> <ppid> <command...>" with any White_Space padding between and around
// the fields; the command keeps its inner spacing. Nothing for a line that
// does not hold both numbers and a command.
std::optional<PsProcess> parse_ps_line(std::string_view line);

// One pid per line, each trimmed; lines that are not a pid are skipped.
std::vector<uint32_t> parse_pid_lines(std::string_view output);

}  // namespace plimsar
