#pragma once
// A small HTTP/1.1 server on one io_context: every connection is served by its
// own coroutine with its own deadline, so a slow or broken client holds up
// nobody but itself.

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp forgets it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <string_view>

#include "routes.h"

namespace kestovar {

using Router = std::function<Reply(std::string_view method, std::string_view target)>;

// Accepts connections until the acceptor is closed. A peer that is not on this
// machine gets 403 with no content to every request, before its Host header is
// looked at. Writes one line per answered request to standard output: method,
// target, status.
boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& acceptor, Router router);

}  // namespace kestovar
