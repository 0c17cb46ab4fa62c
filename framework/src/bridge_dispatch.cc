// One message from a page through the bridge, and what the bridge keeps for
// pages: the call is parsed, admitted by the grant for the page that really
// sent it, shown to the observer and run; a page's listeners and resources end
// when its window commits to another page.

#include <optional>
#include <utility>

#include "bridge_core.h"
#include "listener_events.h"

namespace fw::detail {
namespace {

// The call as the isolated world sent it; nothing when it is malformed.
std::optional<nlohmann::json> parse_message(std::string_view text) {
  // With exceptions turned off, bad JSON text yields a discarded value instead of throwing, so
  // malformed input comes out as nothing.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  if (!message.contains("operation") || !message["operation"].is_string()) return std::nullopt;
  return message;
}

BridgeCall call_of(nlohmann::json& message, const BridgeWindow& window, const WindowFacts& facts) {
  BridgeCall call;
  call.operation = message["operation"].get<std::string>();
  // value() returns a stored args as it is, so an explicit null has to be replaced here too; any
  // other non-object stays, and receive_message then refuses the call.
  call.args = message.value("args", nlohmann::json::object());
  if (call.args.is_null()) call.args = nlohmann::json::object();
  // operator[] on the non-const message inserts null for a missing key, so an absent top reads as
  // not the top frame and an absent address as empty, which is_local_address rejects.
  const auto& top = message["top"];
  const auto& address = message["address"];
  call.caller = Caller{
      .frame_address = address.is_string() ? address.get<std::string>() : "",
      .top_frame = top.is_boolean() && top.get<bool>(),
      .committed = facts.committed,
      .navigating = facts.navigating,
      .window = window.label,
  };
  // Frame address and top come from the message, while committed, navigating and view address come
  // from the backend's own facts.
  call.view_address = facts.view_address;
  return call;
}

}  // namespace

void receive_message(BridgeState& bridge, std::string_view text, const std::shared_ptr<BridgeWindow>& window,
                     const WindowFacts& facts, const Reply& reply) {
  auto message = parse_message(text);
  // A message from a window already gone, or one without a string operation, is refused before the
  // observer sees anything.
  if (!window || !message) return reply.refused();

  BridgeCall call = call_of(*message, *window, facts);
  const Context& context = bridge.host.context();
  // Admission needs object args, a grant in the context and admits() agreeing; with no grant
  // nothing is admitted.
  call.admitted = call.args.is_object() && context.grant &&
                  admits(*context.grant, call.operation, call.caller, call.args, context.config.scheme);
  // The observer sees every parsed call, admitted or not, before any operation runs.
  if (context.bridge_observer) context.bridge_observer(call);

  if (!call.admitted) return reply.refused();
  const auto operation = bridge.operations.find(call.operation);
  // An admitted name missing from the table is a failure with a message, not a refusal.
  if (operation == bridge.operations.end()) return reply.fail("no such operation: " + call.operation);
  // Operations read arguments with at() and get<>(), which throw json exceptions on missing or
  // mistyped fields; only those become a failed answer.
  try {
    operation->second(BridgeRequest{bridge, window, std::move(call.args), reply});
  } catch (const nlohmann::json::exception& error) {
    reply.fail(std::string("invalid arguments: ") + error.what());
  }
}

void bridge_page_committed(BridgeState& bridge, const BridgeWindow& window) {
  // Closers are collected under the lock and called after it is released, keeping the rule that
  // the mutex is never held across a call out.
  std::vector<std::function<void()>> to_close;
  {
    std::lock_guard lock(bridge.mutex);
    // Also drops listeners whose window no longer exists, for every window, not only this one.
    std::erase_if(bridge.listeners, [&](const EventListener& listener) {
      auto owner = listener.window.lock();
      return !owner || owner.get() == &window;
    });
    for (auto it = bridge.resources.begin(); it != bridge.resources.end();) {
      if (it->second.window == window.label) {
        to_close.push_back(std::move(it->second.close));
        it = bridge.resources.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Each closer runs once, since its resource was erased from the map before it is called.
  for (auto& close : to_close) close();
}

void emit_event(BridgeState& bridge, const std::string& event, const nlohmann::json& payload,
                std::function<bool(const BridgeWindow&)> accept) {
  // The work runs later on the loop's thread, so this returns before delivery; event, payload and
  // accept are copied into the task, while bridge is captured by reference and must outlive it.
  bridge.host.run_on_main([&bridge, event, payload, accept = std::move(accept)] {
    // Targets are gathered under the lock, each with a strong reference to its window, and scripts
    // are delivered only after unlocking.
    std::vector<std::pair<std::shared_ptr<BridgeWindow>, uint64_t>> targets;
    {
      std::lock_guard lock(bridge.mutex);
      for (const auto& listener : bridge.listeners) {
        auto window = listener.window.lock();
        if (window && listener.event == event && accept(*window)) targets.emplace_back(window, listener.id);
      }
    }
    for (const auto& [window, id] : targets) {
      bridge.host.deliver(*window, delivery_script(bridge.names.deliver, event, id, payload));
    }
  });
}

}  // namespace fw::detail
