/*
 * Lists the standard bridge operation names, each marked supported or not, and exposes two
 * read-only views of them: every name, and only the unsupported ones. Both views are built from
 * one constant table on first use and kept in function-local statics, so the spans stay valid for
 * the program's life and keep the table's order. A row that gives only a name counts as supported.
 */
#include "framework/bridge_operations.h"

#include <array>
#include <vector>

namespace fw {
namespace {

// One row; the default member initializer lets a brace row give just the name.
struct StandardOperation {
  std::string_view name;
  bool supported = true;  // false: answers "not supported on this platform"
};

// Names the false flag so rows read as marked unsupported.
constexpr bool kUnsupported = false;

// The size must equal the row count, 92 here: with fewer rows the rest would be value-initialized
// with an empty name and supported true, so names() would list them; more rows would not compile.
constexpr std::array<StandardOperation, 92> kStandard = {{
    // Application information. Application-level listeners exist for the back
    // button of mobile systems.
    {"app|name"}, {"app|version"}, {"app|identifier"}, {"app|framework_version"}, {"app|bundle_type"},
    {"app|supports_multiple_windows"}, {"app|register_listener", kUnsupported},
    {"app|remove_listener", kUnsupported},
    // Events
    {"event|listen"}, {"event|unlisten"}, {"event|emit"}, {"event|emit_to"},
    // Images: no backend has image objects yet.
    {"image|new", kUnsupported}, {"image|from_bytes", kUnsupported}, {"image|from_path", kUnsupported},
    {"image|rgba", kUnsupported}, {"image|size", kUnsupported},
    // Menus: no backend has menus yet.
    {"menu|new", kUnsupported}, {"menu|create_default", kUnsupported}, {"menu|append", kUnsupported},
    {"menu|prepend", kUnsupported}, {"menu|insert", kUnsupported}, {"menu|remove", kUnsupported},
    {"menu|remove_at", kUnsupported}, {"menu|items", kUnsupported}, {"menu|get", kUnsupported},
    {"menu|popup", kUnsupported}, {"menu|set_as_app_menu", kUnsupported}, {"menu|set_as_window_menu", kUnsupported},
    {"menu|set_as_help_menu_for_nsapp", kUnsupported}, {"menu|set_as_windows_menu_for_nsapp", kUnsupported},
    {"menu|text", kUnsupported}, {"menu|set_text", kUnsupported}, {"menu|is_enabled", kUnsupported},
    {"menu|set_enabled", kUnsupported}, {"menu|set_accelerator", kUnsupported}, {"menu|is_checked", kUnsupported},
    {"menu|set_checked", kUnsupported}, {"menu|set_icon", kUnsupported},
    // Paths
    {"path|resolve_directory"}, {"path|resolve"}, {"path|normalize"}, {"path|join"}, {"path|dirname"},
    {"path|extname"}, {"path|basename"}, {"path|is_absolute"},
    // Native resources
    {"resources|close"},
    // Tray icons: no backend has tray icons yet.
    {"tray|new", kUnsupported}, {"tray|get_by_id", kUnsupported}, {"tray|remove_by_id", kUnsupported},
    {"tray|set_icon", kUnsupported}, {"tray|set_icon_as_template", kUnsupported},
    {"tray|set_icon_with_as_template", kUnsupported}, {"tray|set_menu", kUnsupported},
    {"tray|set_tooltip", kUnsupported}, {"tray|set_title", kUnsupported}, {"tray|set_visible", kUnsupported},
    {"tray|set_temp_dir_path", kUnsupported}, {"tray|set_show_menu_on_left_click", kUnsupported},
    // Web views
    {"webview|get_all_webviews"}, {"webview|webview_position"}, {"webview|webview_size"},
    {"webview|internal_toggle_devtools"},
    // Windows. The activity name belongs to Android, the scene identifier to iOS.
    {"window|get_all_windows"}, {"window|title"}, {"window|theme"}, {"window|scale_factor"},
    {"window|inner_position"}, {"window|outer_position"}, {"window|inner_size"}, {"window|outer_size"},
    {"window|is_fullscreen"}, {"window|is_minimized"}, {"window|is_maximized"}, {"window|is_focused"},
    {"window|is_decorated"}, {"window|is_resizable"}, {"window|is_maximizable"}, {"window|is_minimizable"},
    {"window|is_closable"}, {"window|is_visible"}, {"window|is_enabled"}, {"window|is_always_on_top"},
    {"window|current_monitor"}, {"window|primary_monitor"}, {"window|monitor_from_point"},
    {"window|available_monitors"}, {"window|cursor_position"}, {"window|activity_name", kUnsupported},
    {"window|scene_identifier", kUnsupported}, {"window|internal_toggle_maximize"},
}};

// With unsupported_only false every row passes; with true only rows flagged false, in table order,
// so that list begins app|register_listener, app|remove_listener, image|new.
std::vector<std::string_view> names(bool unsupported_only) {
  std::vector<std::string_view> out;
  for (const auto& operation : kStandard) {
    if (!unsupported_only || !operation.supported) out.push_back(operation.name);
  }
  return out;
}

}  // namespace

std::span<const std::string_view> standard_operations() {
  // Built once, on the first call, by a static initializer that runs only once even under
  // concurrent calls; the vector is never changed afterwards, so the returned span stays valid.
  static const std::vector<std::string_view> all = names(false);
  return all;
}

std::span<const std::string_view> unsupported_operations() {
  // The same for the unsupported subset: 43 of the 92 rows in this table (2 app, 5 image, 22 menu,
  // 12 tray, 2 window).
  static const std::vector<std::string_view> unsupported = names(true);
  return unsupported;
}

}  // namespace fw
