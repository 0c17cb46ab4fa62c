/*
 * Parses a strict three-part dotted decimal version.
 */
#include "framework/config.h"

#include <charconv>

namespace fw {

std::optional<SemVer> parse_semver(std::string_view text) {
  uint64_t parts[3] = {};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // Each part must start with a digit; "1.2.3" parses, while "1.2", "1.2.3-rc" and a part too
    // large for uint64_t give nullopt.
    if (at == end || *at < '0' || *at > '9') return std::nullopt;
    auto [next, ec] = std::from_chars(at, end, parts[i]);
    if (ec != std::errc()) return std::nullopt;
    at = next;
    if (i < 2) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
  }
  if (at != end) return std::nullopt;
  return SemVer{parts[0], parts[1], parts[2]};
}

}  // namespace fw
