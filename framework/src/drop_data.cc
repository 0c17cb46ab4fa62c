/*
 * Keeps only clean `file:` lines of a dropped link list.
 */
#include "drop_data.h"

#include <algorithm>
#include <cctype>

namespace fw::detail {
namespace {

bool is_control(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value < 0x20 || value == 0x7f;
}

}  // namespace

bool is_file_address(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  return uri.size() >= kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), uri.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::string file_links_only(std::string_view uri_list) {
  std::string kept;
  while (!uri_list.empty()) {
    const auto end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    // Consumes the line and its LF; a final line without an LF takes the rest and ends the loop.
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    // Only one trailing CR is stripped, so any other CR left in the line makes it fail the
    // control-byte check.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_file_address(line) && std::ranges::none_of(line, is_control)) kept.append(line).append("\r\n");
  }
  return kept;
}

}  // namespace fw::detail
