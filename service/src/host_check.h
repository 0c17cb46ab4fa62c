#pragma once
// Which Host headers the service answers. A web page in the user's browser can
// point a name of its own at this machine (DNS rebinding) and read the answers
// as same-origin; its requests then carry that name. A client that reaches the
// service directly names it by address or as localhost, so only those pass.

#include <string_view>

namespace kestovar {

// True for an IPv4 address, a bracketed IPv6 address or "localhost" (any
// case), each with an optional ":port" of digits.
bool is_address_or_localhost_host(std::string_view host);

}  // namespace kestovar
