#pragma once
// What of a drop's data the web view may see. WebKit loads the first address
// of a dropped link list in the window when the page does not take the drop
// itself, and runs a `javascript:` address there as the page's own script;
// whether the page will take the drop is known only after the fact. So no
// dropped address but a file's ever reaches the web view as a link: a page's
// drop area still gets files (and text, which WebKit never loads), and a file
// that no page takes is refused as a navigation (the window never shows files).

#include <string>
#include <string_view>
#include <vector>

namespace fw::detail {

// True for a `file:` address (the scheme in any case).
bool is_file_address(std::string_view uri);

// `uris` without every address that is not a file's, in their order.
std::vector<std::string> file_addresses_only(const std::vector<std::string>& uris);

}  // namespace fw::detail
