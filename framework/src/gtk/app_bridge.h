#pragma once
// The bridge in the GTK backend: its channel in each window's web view, the
// application as the bridge's host, and the operations that need the toolkit.

#include <memory>
#include <string>

#include "app_core.h"
#include "bridge_core.h"

namespace fw::detail {

// The application as the bridge sees it; holds what the bridge keeps.
class AppBridgeHost final : public BridgeHost {
 public:
  explicit AppBridgeHost(AppCore& core);

  const Context& context() const override;
  Runtime& runtime() override;
  void run_on_main(std::move_only_function<void()> task) override;
  void deliver(BridgeWindow& window, const std::string& script) override;
  Result<Spawned> spawn(const Command& command) override;

  AppCore& app;
  BridgeState state;
};

// The application an operation of this backend was called in.
AppCore& app_of(const BridgeRequest& request);

// The window labelled args["label"] when given and open, else the caller's.
// Loop thread.
std::shared_ptr<WindowCore> target_window(const BridgeRequest& request);

// The operation families that need the toolkit or the application's core.
void add_path_operations(OperationTable& table);
void add_window_operations(OperationTable& table);
void add_webview_operations(OperationTable& table);

// Every operation this backend knows, its own and the bridge's.
const OperationTable& operation_table();

// Sets up the channel in a new window's web view, before its first load.
void attach_bridge(AppCore& app, const std::shared_ptr<WindowCore>& window);

}  // namespace fw::detail
