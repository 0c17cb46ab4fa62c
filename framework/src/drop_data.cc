#include "drop_data.h"

#include <algorithm>
#include <cctype>

namespace fw::detail {

bool is_file_address(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  return uri.size() >= kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), uri.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::vector<std::string> file_addresses_only(const std::vector<std::string>& uris) {
  std::vector<std::string> kept;
  std::ranges::copy_if(uris, std::back_inserter(kept), [](const std::string& uri) { return is_file_address(uri); });
  return kept;
}

}  // namespace fw::detail
