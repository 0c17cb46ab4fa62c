// The standard operations this backend cannot carry out each answer "not
// supported on this platform", distinct from a refusal; the README lists them.

#include "bridge_core.h"
#include "framework/bridge_operations.h"

namespace fw::detail {

void add_unsupported_operations(OperationTable& table) {
  for (std::string_view name : unsupported_operations()) {
    table[std::string(name)] = [](BridgeRequest r) { r.reply.unsupported(); };
  }
}

}  // namespace fw::detail
