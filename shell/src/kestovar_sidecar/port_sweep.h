#pragma once
// The last word on the service's port at exit: whatever still listens on it (a
// descendant the tree sweep missed, or any other program of the user's) gets
// SIGTERM. Only processes of the user who runs the shell: the service binds
// 0.0.0.0, which leaves [::1] and the same port free for anyone, and a shell
// run by root would otherwise end another user's program.

#include <cstdint>
#include <optional>

#include "framework/process_table.h"
#include "framework/tool_run.h"

namespace plimsar {

// The real user id of the pinned `process`, read while the pin holds: nothing
// once it has ended (its id may name another process by then) or when its
// status cannot be read.
std::optional<uint32_t> real_user_of_pinned(const fw::ProcessRef& process);

// Lists the listeners on `port` with lsof and sends SIGTERM through kill to
// each that runs as the shell's own real user, alone, without its
// descendants. A listener of another user is left alone and named in one line
// on standard error; a line of lsof's that is not one process id is skipped.
void signal_own_port_listeners(uint16_t port, const fw::ToolDeadline& deadline = {});

}  // namespace plimsar
