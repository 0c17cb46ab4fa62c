#pragma once
// Runs short-lived operating-system tools (ps, pgrep, kill, lsof) by bare name
// through the search path, each argument its own argv entry, no shell.

#include <string>
#include <vector>

#include "framework/error.h"

namespace fw {

// Runs the tool with an empty standard input, collects its standard output in
// full and waits for it. Fails only when the tool cannot be started; its exit
// status and standard error are not looked at.
Result<std::string> run_captured(const std::vector<std::string>& argv);

// Runs the tool on our own standard streams and waits for it. Fails only when
// the tool cannot be started.
Status run_inherited(const std::vector<std::string>& argv);

}  // namespace fw
