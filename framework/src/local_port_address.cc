/*
 * Decides whether a URI reaches a given port on this machine by cutting the scheme, authority,
 * host and port out of the text by hand, then testing the host against loopback and unspecified
 * forms. Only a scheme with a default port counts, and that port stands in when none is written.
 * The host is lowercased before the name and address tests, so LOCALHOST and [::FFFF:7F00:1]
 * match.
 */
#include "local_port_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

namespace fw::detail {
namespace {

std::string lowercase(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The port a scheme implies; 0 for a scheme that reaches no web server.
uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

// Takes four bytes in network order: any 127.x.x.x, or exactly 0.0.0.0.
bool local_ipv4(const uint8_t* bytes) {
  return bytes[0] == 127 || (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0);
}

bool local_host(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  std::array<uint8_t, 16> bytes{};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    if (inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return false;
    const bool first_ten_zero = std::all_of(bytes.begin(), bytes.begin() + 10, [](uint8_t b) { return b == 0; });
    if (first_ten_zero && bytes[10] == 0xff && bytes[11] == 0xff) return local_ipv4(bytes.data() + 12);
    const bool first_fifteen_zero = std::all_of(bytes.begin(), bytes.begin() + 15, [](uint8_t b) { return b == 0; });
    return first_fifteen_zero && bytes[15] <= 1;  // "::" or "::1"
  }
  // Bare IPv4 text; inet_pton with AF_INET takes only four dotted decimal parts, so a short form
  // such as 127.1 counts as not local.
  return inet_pton(AF_INET, host.c_str(), bytes.data()) == 1 && local_ipv4(bytes.data());
}

}  // namespace

bool addresses_local_port(std::string_view uri, uint16_t port) {
  const auto colon = uri.find("://");
  if (colon == std::string_view::npos) return false;
  const std::string scheme = lowercase(uri.substr(0, colon));
  const uint16_t implied = default_port(scheme);
  if (implied == 0) return false;
  std::string_view authority = uri.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

  // The port follows the last ':' outside the brackets of an IPv6 host.
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  std::string_view host = authority;
  uint16_t written = implied;
  // In [::1]:8080 the ']' sits at 4 and the last ':' at 5, giving host [::1] and port 8080; in a
  // bare [::1] the last ':' is inside the brackets and the implied port stays.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    const auto digits = authority.substr(port_colon + 1);
    if (!digits.empty()) {
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), written);
      // Digits that overflow 16 bits, or that are followed by anything else, fail the whole test.
      if (error != std::errc() || end != digits.data() + digits.size()) return false;
    }
  }
  return written == port && local_host(lowercase(host));
}

}  // namespace fw::detail
