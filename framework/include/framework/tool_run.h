#pragma once
// Runs short-lived operating-system tools (ps, pgrep, kill, lsof) by bare name
// through the search path, each argument its own argv entry, no shell.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/error.h"

namespace fw {

// How long one tool may run. A tool stuck on a dead network file system must
// not hold up the shell's exit; the ones used here finish in milliseconds.
inline constexpr std::chrono::milliseconds kToolTimeLimit{3000};

// One end by which every tool run of a job must have finished: each run's
// limit is the usual one, cut to what is left, and none starts once it has
// passed. The default has no end.
class ToolDeadline {
 public:
  ToolDeadline() = default;
  explicit ToolDeadline(std::chrono::milliseconds from_now) : end_(std::chrono::steady_clock::now() + from_now) {}

  std::chrono::milliseconds next_limit() const {
    if (!end_) return kToolTimeLimit;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end_ - std::chrono::steady_clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), kToolTimeLimit);
  }
  bool passed() const { return next_limit().count() <= 0; }

 private:
  std::optional<std::chrono::steady_clock::time_point> end_;
};

// Runs the tool with an empty standard input, collects its standard output in
// full and waits for it. Fails when the tool cannot be started, or when it has
// not finished within `limit`, counted from this call, its start included (it
// is killed then; a start that stalls is given up on). Its exit status and
// standard error are not looked at.
Result<std::string> run_captured(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds limit = kToolTimeLimit);

// Runs the tool on our own standard streams and waits for it. Fails when the
// tool cannot be started or has not finished within `limit` (it is killed then).
Status run_inherited(const std::vector<std::string>& argv, std::chrono::milliseconds limit = kToolTimeLimit);

}  // namespace fw
