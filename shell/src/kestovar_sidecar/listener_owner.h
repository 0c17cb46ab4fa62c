#pragma once
// Who would answer the window on the service's port. The window connects to
// 127.0.0.1:<port>, and the kernel gives such a connection to a listener on
// 127.0.0.1 before one on every address: another program (another user's
// too) that reads the port from the service's command line can bind it there
// first and be shown in the service's place. So before the window sends
// anything to the port, the shell checks that every listener there belongs
// to the service.

#include <cstdint>
#include <functional>

#include "framework/error.h"

namespace plimsar {

// Whether the process with this id belongs to the service: the service
// itself or one of the processes it started.
using ServiceFamily = std::function<bool(uint32_t pid)>;

// The service's family as the mark tells it: `service_pid` itself, and every
// process carrying this shell's mark (which the service's descendants inherit).
ServiceFamily marked_service_family(uint32_t service_pid);

// Succeeds when every listening socket that a connection to 127.0.0.1:`port`
// could reach is ours and held only by processes `in_service_family` accepts;
// also when nothing listens there (a connection is refused and reaches no
// one). A socket of another user, or one no process we can read holds, is
// not the service's. Fails with "Kestovar sidecar 端口已被其他程序监听：
// 127.0.0.1:<port>".
fw::Status check_listener_owner(uint16_t port, const ServiceFamily& in_service_family);

}  // namespace plimsar
