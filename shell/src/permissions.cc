#include "permissions.h"

#include <array>
#include <string_view>

#include "texts.h"

namespace plimsar {
namespace {

// The framework's standard default operations of its core families.
constexpr std::array<std::string_view, 92> kDefaultOperations = {
    // Application information
    "app|name", "app|version", "app|identifier", "app|framework_version", "app|bundle_type",
    "app|supports_multiple_windows", "app|register_listener", "app|remove_listener",
    // Events
    "event|listen", "event|unlisten", "event|emit", "event|emit_to",
    // Images
    "image|new", "image|from_bytes", "image|from_path", "image|rgba", "image|size",
    // Menus
    "menu|new", "menu|create_default", "menu|append", "menu|prepend", "menu|insert", "menu|remove",
    "menu|remove_at", "menu|items", "menu|get", "menu|popup", "menu|set_as_app_menu", "menu|set_as_window_menu",
    "menu|set_as_help_menu_for_nsapp", "menu|set_as_windows_menu_for_nsapp", "menu|text", "menu|set_text",
    "menu|is_enabled", "menu|set_enabled", "menu|set_accelerator", "menu|is_checked", "menu|set_checked",
    "menu|set_icon",
    // Paths
    "path|resolve_directory", "path|resolve", "path|normalize", "path|join", "path|dirname", "path|extname",
    "path|basename", "path|is_absolute",
    // Native resources
    "resources|close",
    // Tray icons
    "tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon", "tray|set_icon_as_template",
    "tray|set_icon_with_as_template", "tray|set_menu", "tray|set_tooltip", "tray|set_title", "tray|set_visible",
    "tray|set_temp_dir_path", "tray|set_show_menu_on_left_click",
    // Web views
    "webview|get_all_webviews", "webview|webview_position", "webview|webview_size",
    "webview|internal_toggle_devtools",
    // Windows
    "window|get_all_windows", "window|title", "window|theme", "window|scale_factor", "window|inner_position",
    "window|outer_position", "window|inner_size", "window|outer_size", "window|is_fullscreen",
    "window|is_minimized", "window|is_maximized", "window|is_focused", "window|is_decorated",
    "window|is_resizable", "window|is_maximizable", "window|is_minimizable", "window|is_closable",
    "window|is_visible", "window|is_enabled", "window|is_always_on_top", "window|current_monitor",
    "window|primary_monitor", "window|monitor_from_point", "window|available_monitors",
    "window|cursor_position", "window|activity_name", "window|scene_identifier",
    "window|internal_toggle_maximize",
};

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

fw::Grant permission_grant() {
  const fw::OperationGrant local_main{
      .content = fw::ContentKind::Local, .windows = {std::string(text::kMainWindowLabel)}, .webviews = {}, .scope = {}};
  fw::Grant grant;
  for (std::string_view operation : kDefaultOperations) grant.operations.emplace(operation, local_main);
  grant.operations.emplace(kKill, local_main);
  grant.scopes.push_back(spawn_scope());
  auto spawn = local_main;
  spawn.scope = grant.scopes.size() - 1;
  grant.operations.emplace(kSpawn, spawn);
  return grant;
}

}  // namespace plimsar
