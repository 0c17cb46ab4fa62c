#pragma once
// The machine's TCP sockets as the kernel lists them (Linux: /proc/net/tcp
// and /proc/net/tcp6 of our network namespace), and the processes that hold
// a socket open, so a caller can tell who would answer on a port.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "framework/error.h"

namespace fw {

struct TcpSocket {
  // The local address in network byte order; IPv4 addresses fill the first
  // four bytes and leave the rest zero.
  std::array<uint8_t, 16> address{};
  bool ipv6 = false;
  uint16_t port = 0;
  bool listening = false;
  uint32_t uid = 0;    // the user that created the socket
  uint64_t inode = 0;  // 0 for a socket no process holds (a connection not yet accepted, say)

  friend bool operator==(const TcpSocket&, const TcpSocket&) = default;
};

// Every TCP socket of this network namespace, IPv4 and IPv6. A machine
// without IPv6 has no IPv6 table; that is no failure.
Result<std::vector<TcpSocket>> tcp_sockets();

// For each of `inodes`, the processes whose descriptors hold that socket.
// Processes whose descriptors we may not read (another user's) are missing:
// a socket nobody readable holds has no entry.
std::map<uint64_t, std::vector<uint32_t>> socket_holders(const std::set<uint64_t>& inodes);

// --- Parsing, exposed for tests ---

// One entry line of /proc/net/tcp or /proc/net/tcp6 (which one is told by
// the length of the address). Nothing for the header line or a damaged line.
std::optional<TcpSocket> parse_proc_net_tcp_line(std::string_view line);

// Whether a connection to 127.0.0.1:`port` can reach `socket`: it listens on
// that port on 127.0.0.1 or on every address, in either table (an IPv6
// socket on "::" takes IPv4 connections too unless it was made IPv6-only,
// which the table does not say).
bool takes_loopback_connections(const TcpSocket& socket, uint16_t port);

}  // namespace fw
