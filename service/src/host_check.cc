/*
 * Decides whether a Host header value names this machine directly. It splits off an optional port
 * and accepts a bracketed IPv6 literal, a dotted IPv4 address or localhost.
 */
#include "host_check.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

namespace kestovar {
namespace {

constexpr std::size_t kMaxPortDigits = 5;

bool is_port(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxPortDigits) return false;
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return false;
  // At most five digits keeps stoul in range, and this bound then rejects 65536 to 99999.
  return std::stoul(std::string(digits)) <= 65535;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool is_address_or_localhost_host(std::string_view host) {
  boost::system::error_code ec;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const auto rest = host.substr(close + 1);
    // After the closing bracket only nothing, or a colon and a port, may follow, so "[::1]x" and
    // "[::1]:" both fail.
    if (!rest.empty() && !(rest.starts_with(':') && is_port(rest.substr(1)))) return false;
    boost::asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
    return !ec;
  }
  const auto colon = host.find(':');
  const auto name = host.substr(0, colon);
  if (colon != std::string_view::npos && !is_port(host.substr(colon + 1))) return false;
  // With no colon, substr with npos keeps the whole host as the name.
  if (equals_ignoring_case(name, "localhost")) return true;
  boost::asio::ip::make_address_v4(std::string(name), ec);
  return !ec;
}

}  // namespace kestovar
