#pragma once
// The bridge's native side, shared by the channel (bridge.cc) and the operation
// families (bridge_*.cc).

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app_core.h"
#include "bridge_world.h"
#include "framework/bridge.h"

namespace fw::detail {

// The answer to one call. Copies share it; the first answer wins and later
// ones are dropped. Callable from any thread; the page gets it on the loop's.
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void ok(nlohmann::json value = nullptr) const;
  void fail(std::string message) const;
  void refused() const;
  void unsupported() const;

 private:
  void send(nlohmann::json answer) const;
  std::shared_ptr<State> state_;
};

struct BridgeRequest {
  AppCore& app;
  std::shared_ptr<WindowCore> window;  // where the call came from
  nlohmann::json args;                 // an object
  Reply reply;
};

// An operation runs on the loop's thread and answers through its Reply, now or later.
using Operation = std::function<void(BridgeRequest)>;
using OperationTable = std::map<std::string, Operation, std::less<>>;

void add_app_operations(OperationTable& table);
void add_event_operations(OperationTable& table);
void add_path_operations(OperationTable& table);
void add_resource_operations(OperationTable& table);
void add_window_operations(OperationTable& table);
void add_webview_operations(OperationTable& table);
void add_child_process_operations(OperationTable& table);
void add_unsupported_operations(OperationTable& table);

const OperationTable& operation_table();

// A native object held for a page until it closes it or the page goes away.
struct Resource {
  std::string window;             // label of the window whose page holds it
  std::function<void()> close;    // releases it; called once
};

struct EventListener {
  uint64_t id = 0;
  std::string event;
  std::weak_ptr<WindowCore> window;
};

// What the bridge keeps for the running application.
struct BridgeState {
  explicit BridgeState(std::string_view bridge_namespace)
      : names(bridge_names(bridge_namespace)), world_script(bridge_world_script(names)) {}

  const BridgeNames names;
  const std::string world_script;  // injected into every frame of every window

  std::mutex mutex;  // guards the members below; never held across a call out
  uint64_t next_id = 1;
  std::vector<EventListener> listeners;
  std::map<uint64_t, Resource> resources;
  std::map<uint32_t, Child> children;  // started through spawn and not yet seen to end, by pid
};

BridgeState& bridge_state(AppCore& app);

// Kills what pages started through spawn and is still running: nothing a page
// started may outlive the application.
void stop_spawned_children(AppCore& app);

// Sets up the channel in a new window's web view, before its first load.
void attach_bridge(AppCore& app, const std::shared_ptr<WindowCore>& window);

// The window committed to a new page: what the old page held is released.
void bridge_page_committed(AppCore& app, WindowCore& window);

// Delivers `payload` as `event` to the listeners in the windows `accept` picks.
// Any thread.
void emit_event(AppCore& app, const std::string& event, const nlohmann::json& payload,
                const std::function<bool(const WindowCore&)>& accept);

// The window labelled args["label"] when given, else the caller's. Loop thread.
std::shared_ptr<WindowCore> target_window(const BridgeRequest& request);

}  // namespace fw::detail
