#pragma once
// What of a drop's data the web view may see. WebKit loads the first address
// of a dropped link list in the window when the page does not take the drop
// itself, and runs a `javascript:` address there as the page's own script;
// whether the page will take the drop is known only after the fact. So no
// dropped address but a file's ever reaches the web view in a link list, and
// a file that no page takes is refused as a navigation (the window never
// shows files). Text, which WebKit never loads, goes through as it is.

#include <string>
#include <string_view>

namespace fw::detail {

// True for a `file:` address (the scheme in any case).
bool is_file_address(std::string_view uri);

// A link list (text/uri-list, as the drag source sent its bytes) rebuilt from
// scratch: only its `file:` addresses, each on a line of its own ending in
// CR LF. A line with any control byte (a NUL, a lone CR) is dropped whole,
// comments too: nothing of the source's bytes but the addresses kept reaches
// the web view.
std::string file_links_only(std::string_view uri_list);

}  // namespace fw::detail
