/*
 * Derives every page-contract name from one namespace and fills those names into the isolated
 * world's script template.
 */
#include "bridge_world.h"

#include <utility>

namespace fw::detail {

BridgeNames bridge_names(std::string_view bridge_namespace) {
  const std::string ns(bridge_namespace);
  return BridgeNames{
      .invoke_event = ns + ":invoke",
      .reply_event = ns + ":reply",
      .listener_event = ns + ":event",
      .world = ns + "-bridge",
      .handler = ns + "_bridge",
      .deliver = "__" + ns + "_deliver",
  };
}

std::string bridge_world_script(const BridgeNames& names) {
  const std::pair<std::string_view, const std::string&> placeholders[] = {
      {"@handler@", names.handler},
      {"@invoke_event@", names.invoke_event},
      {"@reply_event@", names.reply_event},
      {"@listener_event@", names.listener_event},
      {"@deliver@", names.deliver},
  };
  std::string script(bridge_world_template());
  for (const auto& [placeholder, name] : placeholders) {
    // The search resumes past the inserted name, so a name is never scanned for placeholders
    // again; with namespace "app", "@handler@" becomes "app_bridge" and the next search starts 10
    // bytes after where it was found.
    for (auto at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at + name.size())) {
      script.replace(at, placeholder.size(), name);
    }
  }
  return script;
}

}  // namespace fw::detail
