#include "free_port.h"

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp forgets it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace plimsar::test {

uint16_t unused_port() {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace plimsar::test
