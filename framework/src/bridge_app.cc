// Application information.

#include "bridge_core.h"
#include "framework/version.h"

namespace fw::detail {

void add_app_operations(OperationTable& table) {
  table["app|name"] = [](BridgeRequest r) { r.reply.ok(r.bridge.host.context().config.product_name); };
  table["app|identifier"] = [](BridgeRequest r) { r.reply.ok(r.bridge.host.context().config.identifier); };
  table["app|version"] = [](BridgeRequest r) {
    const SemVer& v = r.bridge.host.context().config.version;
    r.reply.ok(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch));
  };
  table["app|framework_version"] = [](BridgeRequest r) { r.reply.ok(kFrameworkVersion); };
  // Linux builds are installed as a plain directory tree, not as a bundle of
  // any packaging format, so there is no bundle type to report.
  table["app|bundle_type"] = [](BridgeRequest r) { r.reply.ok(nullptr); };
  table["app|supports_multiple_windows"] = [](BridgeRequest r) { r.reply.ok(true); };
}

}  // namespace fw::detail
