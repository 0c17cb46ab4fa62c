// Operations the grant admits that this platform cannot carry out. Each answers
// "not supported on this platform", distinct from a refusal; the README lists them.

#include <array>
#include <string_view>

#include "bridge.h"

namespace fw::detail {
namespace {

constexpr std::array kUnsupported = {
    // Application-level listeners exist for the back button of mobile systems.
    "app|register_listener", "app|remove_listener",
    // Images, menus and tray icons: the GTK backend has none of these objects yet.
    "image|new", "image|from_bytes", "image|from_path", "image|rgba", "image|size",
    "menu|new", "menu|create_default", "menu|append", "menu|prepend", "menu|insert", "menu|remove",
    "menu|remove_at", "menu|items", "menu|get", "menu|popup", "menu|set_as_app_menu", "menu|set_as_window_menu",
    "menu|set_as_help_menu_for_nsapp", "menu|set_as_windows_menu_for_nsapp", "menu|text", "menu|set_text",
    "menu|is_enabled", "menu|set_enabled", "menu|set_accelerator", "menu|is_checked", "menu|set_checked",
    "menu|set_icon",
    "tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon", "tray|set_icon_as_template",
    "tray|set_icon_with_as_template", "tray|set_menu", "tray|set_tooltip", "tray|set_title", "tray|set_visible",
    "tray|set_temp_dir_path", "tray|set_show_menu_on_left_click",
    // The activity name belongs to Android, the scene identifier to iOS.
    "window|activity_name", "window|scene_identifier",
};

}  // namespace

void add_unsupported_operations(OperationTable& table) {
  for (std::string_view name : kUnsupported) {
    table[std::string(name)] = [](BridgeRequest r) { r.reply.unsupported(); };
  }
}

}  // namespace fw::detail
