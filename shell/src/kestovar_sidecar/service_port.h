#pragma once
// Which port the service listens on. A web page's stored data (local storage,
// IndexedDB, cookies) belongs to its origin, port included, so the service
// keeps one port from start to start where it can.

#include <cstdint>
#include <string_view>

#include "framework/error.h"

namespace plimsar {

// The lowest and highest port a preference may fall on: above the kernel's
// default range for outgoing connections (32768-60999), so a connection of
// some other program seldom holds it, and within the range no service claims.
inline constexpr uint16_t kFirstPreferredPort = 61000;
inline constexpr uint16_t kLastPreferredPort = 65535;

// The port this user prefers for the installation whose shell executable is
// `installation`: the same for the same pair on every start, different
// installations and users spread over the range. Nothing is stored.
uint16_t preferred_port(uint32_t uid, std::string_view installation);

// A free TCP port on 127.0.0.1 at the time of the call, if any.
fw::Result<uint16_t> find_free_port();

// The preferred port of this process's user and executable when nothing
// holds it now, else a free one the kernel chooses.
fw::Result<uint16_t> choose_service_port();

}  // namespace plimsar
