// Reading the lines of /proc/net/tcp and /proc/net/tcp6:
//
//   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
//    0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 12345 ...
//
// The kernel prints each 32-bit word of the address as a number in the
// machine's own byte order, so the bytes of that number in memory are the
// address in network order, on any machine.

#include <charconv>
#include <cstring>
#include <string>

#include "framework/socket_table.h"

namespace fw {
namespace {

constexpr unsigned kListenState = 0x0A;

template <class Number>
std::optional<Number> parse_hex_or_decimal(std::string_view text, int base) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> table_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(" \t\n", at);
    if (at == std::string_view::npos) break;
    const auto end = std::min(line.find_first_of(" \t\n", at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// "0100007F:1F90" (or 32 hex digits before the colon) into the socket.
bool parse_local_address(std::string_view text, TcpSocket& socket) {
  const auto colon = text.find(':');
  if (colon != 8 && colon != 32) return false;
  socket.ipv6 = colon == 32;
  for (std::size_t word = 0; word * 8 < colon; ++word) {
    const auto value = parse_hex_or_decimal<uint32_t>(text.substr(word * 8, 8), 16);
    if (!value) return false;
    std::memcpy(socket.address.data() + word * 4, &*value, 4);
  }
  const auto port = parse_hex_or_decimal<uint16_t>(text.substr(colon + 1), 16);
  if (!port || text.size() - colon - 1 != 4) return false;
  socket.port = *port;
  return true;
}

bool all_zero(const uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

std::optional<TcpSocket> parse_proc_net_tcp_line(std::string_view line) {
  const auto fields = table_fields(line);
  // sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode
  if (fields.size() < 10 || !fields[0].ends_with(':')) return std::nullopt;
  TcpSocket socket;
  if (!parse_local_address(fields[1], socket)) return std::nullopt;
  const auto state = parse_hex_or_decimal<unsigned>(fields[3], 16);
  const auto uid = parse_hex_or_decimal<uint32_t>(fields[7], 10);
  const auto inode = parse_hex_or_decimal<uint64_t>(fields[9], 10);
  if (!state || !uid || !inode) return std::nullopt;
  socket.listening = *state == kListenState;
  socket.uid = *uid;
  socket.inode = *inode;
  return socket;
}

bool takes_loopback_connections(const TcpSocket& socket, uint16_t port) {
  if (!socket.listening || socket.port != port) return false;
  const uint8_t* a = socket.address.data();
  const uint8_t loopback[4] = {127, 0, 0, 1};
  if (!socket.ipv6) return all_zero(a, 4) || std::memcmp(a, loopback, 4) == 0;
  if (all_zero(a, 16)) return true;  // "::"
  // An IPv4 address mapped into IPv6: ::ffff:127.0.0.1, or ::ffff:0.0.0.0.
  const bool mapped = all_zero(a, 10) && a[10] == 0xff && a[11] == 0xff;
  return mapped && (all_zero(a + 12, 4) || std::memcmp(a + 12, loopback, 4) == 0);
}

}  // namespace fw
