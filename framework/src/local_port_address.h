#pragma once
// Whether an address leads to a port of this machine. A port that a local
// service held can be taken by any program once the service has ended; the
// window must then send nothing there, under whatever name it is reached.

#include <cstdint>
#include <string_view>

namespace fw::detail {

// True for an http, https, ws or wss address whose host is this machine
// (localhost or a name under it, 127.0.0.0/8, 0.0.0.0, ::1, ::, or those IPv4
// addresses mapped into IPv6) and whose port, written or implied by the
// scheme, is `port`. Scheme and host in any case.
bool addresses_local_port(std::string_view uri, uint16_t port);

}  // namespace fw::detail
