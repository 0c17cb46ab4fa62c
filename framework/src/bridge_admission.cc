#include <algorithm>

#include "framework/bridge.h"

namespace fw {

bool is_local_address(std::string_view address, std::string_view scheme) {
  // Only the embedded set's own host: a page the application shows at another
  // address of its scheme (one it made up) is nobody's content.
  return !scheme.empty() && address.starts_with(scheme) && address.substr(scheme.size()).starts_with("://localhost/");
}

bool program_scope_admits(const Scope& scope, const nlohmann::json& args) {
  if (!args.is_object()) return false;
  const auto program = args.find("program");
  const auto sidecar = args.find("sidecar");
  if (program == args.end() || !program->is_string()) return false;
  const bool wants_sidecar = sidecar != args.end() && sidecar->is_boolean() && sidecar->get<bool>();
  auto names_program = [&](const ScopeValue& entry) {
    return entry.is_object() && entry.value("name", ScopeValue()) == *program;
  };
  auto allows = [&](const ScopeValue& entry) {
    return names_program(entry) && entry.value("sidecar", false) == wants_sidecar;
  };
  // A denied name stays denied whichever way it is asked for.
  return std::ranges::any_of(scope.allow, allows) && std::ranges::none_of(scope.deny, names_program);
}

bool admits(const Grant& grant, std::string_view operation, const Caller& caller, const nlohmann::json& args,
            std::string_view scheme) {
  const auto entry = grant.operations.find(operation);
  if (entry == grant.operations.end()) return false;
  const OperationGrant& granted = entry->second;

  // Local content only: the sending frame is the window's own page, served from
  // our scheme, and that page is still the one the window shows.
  if (granted.content != ContentKind::Local) return false;
  if (!caller.top_frame || caller.navigating) return false;
  if (!is_local_address(caller.frame_address, scheme) || !is_local_address(caller.committed, scheme)) return false;

  if (std::ranges::find(granted.windows, caller.window) == granted.windows.end()) return false;

  if (granted.scope) {
    if (*granted.scope >= grant.scopes.size()) return false;
    return program_scope_admits(grant.scopes[*granted.scope], args);
  }
  return true;
}

}  // namespace fw
