// The application as the bridge's host, and the one table of operations: the
// bridge's own families and this backend's.

#include "app_bridge.h"

namespace fw::detail {

// The bridge state is handed this host, the shared operation table and the configured bridge
// namespace, so every window's channel uses the same operations and names.
AppBridgeHost::AppBridgeHost(AppCore& core)
    : app(core), state(*this, operation_table(), core.context.config.bridge_namespace) {}

const Context& AppBridgeHost::context() const { return app.context; }

Runtime& AppBridgeHost::runtime() { return *app.runtime; }

void AppBridgeHost::run_on_main(std::move_only_function<void()> task) { detail::run_on_main(std::move(task)); }

void AppBridgeHost::deliver(BridgeWindow& target, const std::string& script) {
  // Every window the bridge knows came from this backend.
  auto& window = static_cast<WindowCore&>(target);
  // A window with no view has nothing to run the script in, so the script is dropped.
  if (!window.view) return;
  // The script runs in the bridge's isolated script world, not the page's own, and nothing waits
  // for its result.
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()),
                                      state.names.world.c_str(), nullptr, nullptr, nullptr, nullptr);
}

Result<Spawned> AppBridgeHost::spawn(const Command& command) { return command.spawn(); }

// The dynamic_cast to a reference throws std::bad_cast if the request's host is not an
// AppBridgeHost.
AppCore& app_of(const BridgeRequest& request) { return dynamic_cast<AppBridgeHost&>(request.bridge.host).app; }

const OperationTable& operation_table() {
  // The table is built once, on first use, and shared by every later caller.
  static const OperationTable table = [] {
    OperationTable t;
    add_app_operations(t);
    add_event_operations(t);
    add_path_operations(t);
    add_resource_operations(t);
    add_window_operations(t);
    add_webview_operations(t);
    add_child_process_operations(t);
    add_unsupported_operations(t);
    return t;
  }();
  return table;
}

}  // namespace fw::detail

namespace fw {

std::vector<std::string> bridge_operations() {
  std::vector<std::string> names;
  // The names come out in the map's sorted key order.
  for (const auto& [name, operation] : detail::operation_table()) names.push_back(name);
  return names;
}

}  // namespace fw
