#include "permissions.h"

#include <string_view>

#include "framework/bridge_operations.h"
#include "texts.h"

namespace plimsar {
namespace {

constexpr std::string_view kSpawn = "child_process|spawn";
constexpr std::string_view kKill = "child_process|kill";

// The sidecar, by program name and by its build-time path; both are resolved
// beside our executable, with any arguments.
fw::Scope spawn_scope() {
  fw::Scope scope;
  for (std::string_view name : {text::kSidecarName, text::kSidecarBuildPath}) {
    scope.allow.push_back({{"name", name}, {"sidecar", true}, {"args", true}});
  }
  return scope;
}

}  // namespace

// Local content in the window "main" may call every standard operation of the
// framework and, of the child-process family, only spawn (the sidecar) and kill.
fw::Grant permission_grant() {
  const fw::OperationGrant local_main{
      .content = fw::ContentKind::Local, .windows = {std::string(text::kMainWindowLabel)}, .webviews = {}, .scope = {}};
  fw::Grant grant;
  for (std::string_view operation : fw::standard_operations()) grant.operations.emplace(operation, local_main);
  grant.operations.emplace(kKill, local_main);
  grant.scopes.push_back(spawn_scope());
  auto spawn = local_main;
  spawn.scope = grant.scopes.size() - 1;
  grant.operations.emplace(kSpawn, spawn);
  return grant;
}

}  // namespace plimsar
