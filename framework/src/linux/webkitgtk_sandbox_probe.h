#pragma once
// Whether WebKit's web-process sandbox can start on this machine. WebKit runs
// the sandbox through fixed programs; where they are missing, or where the
// kernel refuses the namespaces they make, a web process started inside it
// would fail and leave the window blank.

#include <optional>
#include <string>
#include <string_view>

#include "framework/error.h"

namespace fw::detail {

inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// The socket file named by the first entry of a D-Bus address (clients try
// the entries in order) when that entry is "unix:path=…", its %-escapes
// undone; nothing for any other kind of address or a malformed one.
std::optional<std::string> session_bus_socket(std::string_view address);

// Succeeds when both programs are there and bubblewrap can start a program in
// new namespaces; otherwise says what is missing.
Status probe_web_sandbox();

}  // namespace fw::detail
