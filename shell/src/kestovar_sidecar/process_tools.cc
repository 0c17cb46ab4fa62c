#include "kestovar_sidecar/process_tools.h"

#include <cstdint>
#include <limits>

#include "framework/text.h"
#include "framework/tool_run.h"
#include "texts.h"

namespace plimsar {
namespace {

// pid=, ppid=, command=: empty headers, so ps prints no header line. "ww"
// lifts the width limit so long command lines come out whole.
const std::vector<std::string> kPsArgv = {"ps", "-axww", "-o", "pid=,ppid=,command="};

// Byte length of the Unicode White_Space character that `text` starts with,
// or 0. No White_Space sequence starts with a UTF-8 continuation byte, so
// scanning byte by byte only ever matches at character boundaries.
std::size_t white_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if ((lead >= 0x09 && lead <= 0x0D) || lead == 0x20) return 1;
  if (text.size() >= 2 && lead == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (text.size() < 3) return 0;
  const unsigned char b1 = byte(1), b2 = byte(2);
  if (lead == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (lead == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (lead == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  if (lead == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  return 0;
}

// Byte length of the White_Space character that `text` ends with, or 0.
std::size_t trailing_white_space_length(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (white_space_length(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view skip_white_space(std::string_view text) {
  while (const std::size_t n = white_space_length(text)) text.remove_prefix(n);
  return text;
}

// Splits off the leading run of non-White_Space characters and the White_Space
// after it; `rest` keeps what follows.
std::string_view take_field(std::string_view& rest) {
  std::size_t end = 0;
  while (end < rest.size() && white_space_length(rest.substr(end)) == 0) ++end;
  const std::string_view field = rest.substr(0, end);
  rest = skip_white_space(rest.substr(end));
  return field;
}

}  // namespace

std::vector<std::string> output_lines(std::string_view bytes) {
  const std::string text = fw::utf8_lossy(bytes);
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (newline == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(newline + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    lines.emplace_back(line);
  }
  return lines;
}

std::string_view trim_white_space(std::string_view text) {
  text = skip_white_space(text);
  while (const std::size_t n = trailing_white_space_length(text)) text.remove_suffix(n);
  return text;
}

std::optional<uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<PsProcess> parse_ps_line(std::string_view line) {
  std::string_view rest = trim_white_space(line);
  const auto pid = parse_pid(take_field(rest));
  const auto ppid = parse_pid(take_field(rest));
  // After trimming, `rest` is the command with its inner spacing as printed.
  if (!pid || !ppid || rest.empty()) return std::nullopt;
  return PsProcess{.pid = *pid, .ppid = *ppid, .command = std::string(rest)};
}

std::vector<uint32_t> parse_pid_lines(std::string_view output) {
  std::vector<uint32_t> pids;
  for (const auto& line : output_lines(output)) {
    if (const auto pid = parse_pid(trim_white_space(line))) pids.push_back(*pid);
  }
  return pids;
}

fw::Result<std::vector<PsProcess>> list_processes(const fw::ToolDeadline& deadline) {
  auto output = fw::run_captured(kPsArgv, deadline.next_limit());
  if (!output) return fw::fail(std::move(output.error()).context(std::string(text::kListProcessesFailed)));
  std::vector<PsProcess> rows;
  for (const auto& line : output_lines(*output)) {
    if (auto row = parse_ps_line(line)) rows.push_back(std::move(*row));
  }
  return rows;
}

void send_term_signal(const std::string& target, const fw::ToolDeadline& deadline) {
  // kill reports its own trouble (no such process) on our standard error;
  // there is nothing more to do about it here.
  (void)fw::run_inherited({"kill", "-TERM", target}, deadline.next_limit());
}

bool names_one_process(uint32_t pid) {
  return pid != 0 && pid <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
}

fw::Status kill_process_tree(uint32_t pid, const fw::ToolDeadline& deadline) {
  // No single process has such an id (and pgrep -P 0 names init itself), so
  // there is nothing to sweep.
  if (!names_one_process(pid)) return {};

  // The children are listed once, before any of them is signalled.
  auto children = fw::run_captured({"pgrep", "-P", std::to_string(pid)}, deadline.next_limit());
  if (!children) return fw::fail(std::move(children.error()).context(std::string(text::kListChildrenFailed)));
  for (const uint32_t child : parse_pid_lines(*children)) {
    // A child whose subtree cannot be listed is left alone; its siblings and
    // the parent are still signalled.
    (void)kill_process_tree(child, deadline);
  }
  send_term_signal(std::to_string(pid), deadline);
  return {};
}

}  // namespace plimsar
