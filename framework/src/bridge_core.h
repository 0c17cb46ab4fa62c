#pragma once
// The bridge's native side, free of any toolkit: a call's answer, the table of
// operations, what pages hold through the bridge, and the handling of one
// message from a page. The backend hands it the messages and carries out what
// only it can (bridge_host.h).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_host.h"
#include "bridge_world.h"
#include "framework/bridge.h"
#include "framework/child.h"

namespace fw::detail {

// The answer to one call. Copies share it; the first answer wins and later
// ones are dropped. Callable from any thread: the sender gets the answer's
// JSON text once, on the thread that answered first, and goes with the last
// copy.
class Reply {
 public:
  using Sender = std::move_only_function<void(std::string json_text)>;
  explicit Reply(Sender sender);

  void ok(nlohmann::json value = nullptr) const;
  void fail(std::string message) const;
  void refused() const;
  void unsupported() const;

 private:
  struct State;
  void send(const nlohmann::json& answer) const;
  std::shared_ptr<State> state_;
};

struct BridgeState;

struct BridgeRequest {
  BridgeState& bridge;
  std::shared_ptr<BridgeWindow> window;  // where the call came from
  nlohmann::json args;                   // an object
  Reply reply;
};

// An operation runs on the loop's thread and answers through its Reply, now or later.
using Operation = std::function<void(BridgeRequest)>;
using OperationTable = std::map<std::string, Operation, std::less<>>;

// The operation families no toolkit takes part in; the backend adds its own.
void add_app_operations(OperationTable& table);
void add_event_operations(OperationTable& table);
void add_resource_operations(OperationTable& table);
void add_child_process_operations(OperationTable& table);
void add_unsupported_operations(OperationTable& table);

// A native object held for a page until it closes it or the page goes away.
struct Resource {
  std::string window;             // label of the window whose page holds it
  std::function<void()> close;    // releases it; called once
};

struct EventListener {
  uint64_t id = 0;
  std::string event;
  std::weak_ptr<BridgeWindow> window;
};

// What the bridge keeps for the running application.
struct BridgeState {
  BridgeState(BridgeHost& backend, const OperationTable& table, std::string_view bridge_namespace)
      : host(backend),
        operations(table),
        names(bridge_names(bridge_namespace)),
        world_script(bridge_world_script(names)) {}

  BridgeHost& host;
  const OperationTable& operations;
  const BridgeNames names;
  const std::string world_script;  // injected into every frame of every window

  std::mutex mutex;  // guards the members below; never held across a call out
  uint64_t next_id = 1;
  std::vector<EventListener> listeners;
  std::map<uint64_t, Resource> resources;
  std::map<uint32_t, Child> children;  // started through spawn and not yet seen to end, by pid
};

// What the backend itself knows of the window a message arrived in, read when
// it arrived.
struct WindowFacts {
  std::string committed;     // the address the web view last committed to
  bool navigating = false;   // a navigation away from that page has started
  std::string view_address;  // the address the web view names now
};

// One message from the bridge's isolated world, as its JSON text: checks it,
// shows it to the observer and runs its operation, or refuses it. `window`:
// the window it arrived in, null when that is gone. Loop thread.
void receive_message(BridgeState& bridge, std::string_view message, const std::shared_ptr<BridgeWindow>& window,
                     const WindowFacts& facts, const Reply& reply);

// The window committed to a new page: what the old page held is released.
void bridge_page_committed(BridgeState& bridge, const BridgeWindow& window);

// Delivers `payload` as `event` to the listeners in the windows `accept` picks.
// Any thread.
void emit_event(BridgeState& bridge, const std::string& event, const nlohmann::json& payload,
                std::function<bool(const BridgeWindow&)> accept);

// Kills what pages started through spawn and is still running: nothing a page
// started may outlive the application.
void stop_spawned_children(BridgeState& bridge);

}  // namespace fw::detail
