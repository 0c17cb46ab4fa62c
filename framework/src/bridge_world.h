#pragma once
// The bridge's page contract: the names pages and the isolated world use, and
// the isolated world's script. All names derive from the application's bridge
// namespace, so the framework carries no product's name.

#include <string>
#include <string_view>

namespace fw::detail {

struct BridgeNames {
  std::string invoke_event;    // "<ns>:invoke": a page's call, dispatched on window
  std::string reply_event;     // "<ns>:reply": the answer to a call
  std::string listener_event;  // "<ns>:event": an event for the page's listeners
  std::string world;           // "<ns>-bridge": the isolated script world the bridge lives in
  std::string handler;         // "<ns>_bridge": the script message handler in that world
  std::string deliver;         // "__<ns>_deliver": the world's function that hands a listener event to the page
};

BridgeNames bridge_names(std::string_view bridge_namespace);

// The isolated world's script (bridge_world.js) with `names` filled in.
std::string bridge_world_script(const BridgeNames& names);

// bridge_world.js as it is in the source tree; generated at build time.
std::string_view bridge_world_template();

}  // namespace fw::detail
