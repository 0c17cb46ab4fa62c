#pragma once
// Runs short-lived operating-system tools (ps, pgrep, kill, lsof) by bare name
// through the search path, each argument its own argv entry, no shell.

#include <chrono>
#include <string>
#include <vector>

#include "framework/error.h"

namespace fw {

// How long one tool may run. A tool stuck on a dead network file system must
// not hold up the shell's exit; the ones used here finish in milliseconds.
inline constexpr std::chrono::milliseconds kToolTimeLimit{3000};

// Runs the tool with an empty standard input, collects its standard output in
// full and waits for it. Fails when the tool cannot be started, or when it has
// not finished within `limit` (it is killed then). Its exit status and
// standard error are not looked at.
Result<std::string> run_captured(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds limit = kToolTimeLimit);

// Runs the tool on our own standard streams and waits for it. Fails when the
// tool cannot be started or has not finished within `limit` (it is killed then).
Status run_inherited(const std::vector<std::string>& argv, std::chrono::milliseconds limit = kToolTimeLimit);

}  // namespace fw
