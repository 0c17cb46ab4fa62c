#include "kestovar_sidecar/service_port.h"

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include "framework/paths.h"
#include "texts.h"

namespace plimsar {
namespace {

// FNV-1a: stable across builds and machines, unlike std::hash.
uint64_t fnv1a(uint64_t hash, std::string_view bytes) {
  for (const unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Whether the service could bind `port` on every address now. Bound as a
// server binds (address reuse on), so the previous run's connections still
// waiting out their close on the port do not count as holding it.
bool can_bind(uint16_t port) {
  boost::asio::io_context io;
  boost::system::error_code ec;
  boost::asio::ip::tcp::acceptor acceptor(io);
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::any(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  return !ec;
}

}  // namespace

uint16_t preferred_port(uint32_t uid, std::string_view installation) {
  const std::string uid_text = std::to_string(uid) + '\0';
  const uint64_t hash = fnv1a(fnv1a(0xcbf29ce484222325ULL, uid_text), installation);
  constexpr uint64_t kSpan = kLastPreferredPort - kFirstPreferredPort + 1;
  return static_cast<uint16_t>(kFirstPreferredPort + hash % kSpan);
}

fw::Result<uint16_t> find_free_port() {
  // Binding port 0 lets the kernel pick a port no one holds right now; the
  // socket is closed again so the service can bind it.
  boost::asio::io_context io;
  boost::system::error_code ec;
  boost::asio::ip::tcp::acceptor acceptor(io);
  // On every address, as the service will bind it: a port held on any local
  // address would make the service's bind fail.
  const boost::asio::ip::tcp::endpoint any_port(boost::asio::ip::address_v4::any(), 0);
  acceptor.open(any_port.protocol(), ec);
  if (!ec) acceptor.bind(any_port, ec);
  if (ec) return fw::fail(std::string(text::kNoFreePort));
  const auto port = acceptor.local_endpoint(ec).port();
  if (ec || port == 0) return fw::fail(std::string(text::kNoFreePort));
  return port;
}

fw::Result<uint16_t> choose_service_port() {
  if (auto exe = fw::current_exe()) {
    const uint16_t preferred = preferred_port(::getuid(), exe->native());
    if (can_bind(preferred)) return preferred;
  }
  return find_free_port();
}

}  // namespace plimsar
