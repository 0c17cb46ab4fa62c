#pragma once
// The child's side of entering a container, run between fork and exec.

#include "framework/process_container.h"

namespace fw::detail {

// Enters the container that `entry` describes. Async-signal-safe: it runs in
// the child of a multi-threaded process. On failure it writes one line to
// standard error and ends the child with status 127, so no child ever runs
// outside the container it was meant for. For a PID namespace, only the
// process that is to exec the program returns from here: the two processes
// around it (the one outside that mirrors its end, and the namespace's init)
// never do.
void enter_container(const ContainerEntry& entry) noexcept;

}  // namespace fw::detail
