// Native resources a page holds through the bridge (for now the output
// forwarding of children it spawned), released when the page closes them or
// goes away.

#include "bridge_core.h"

namespace fw::detail {

void add_resource_operations(OperationTable& table) {
  table["resources|close"] = [](BridgeRequest r) {
    const uint64_t rid = r.args.at("rid").get<uint64_t>();
    std::function<void()> close;
    {
      std::lock_guard lock(r.bridge.mutex);
      const auto it = r.bridge.resources.find(rid);
      // A page reaches only what its own window holds.
      if (it != r.bridge.resources.end() && it->second.window == r.window->label) {
        close = std::move(it->second.close);
        r.bridge.resources.erase(it);
      }
    }
    if (!close) return r.reply.fail("no resource with id " + std::to_string(rid));
    close();
    r.reply.ok();
  };
}

}  // namespace fw::detail
