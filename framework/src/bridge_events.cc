// Events between local pages: a page listens by name and gets every event of
// that name emitted to all windows or to its own window by label. Listeners
// belong to the page that registered them and end when it goes away.

#include "bridge_core.h"
#include "listener_events.h"

namespace fw::detail {
namespace {

// The call's event name, or nothing when it is missing or not a valid name.
std::optional<std::string> event_name(const BridgeRequest& r) {
  const auto name = r.args.find("event");
  if (name == r.args.end() || !name->is_string()) return std::nullopt;
  auto text = name->get<std::string>();
  if (!is_event_name(text)) return std::nullopt;
  return text;
}

void listen(BridgeRequest r) {
  auto name = event_name(r);
  if (!name) return r.reply.fail("an event name is required");
  std::lock_guard lock(r.bridge.mutex);
  const uint64_t id = r.bridge.next_id++;
  r.bridge.listeners.push_back(EventListener{id, *name, r.window});
  r.reply.ok(id);
}

void unlisten(BridgeRequest r) {
  const uint64_t id = r.args.at("id").get<uint64_t>();
  std::lock_guard lock(r.bridge.mutex);
  // A page removes only its own listeners.
  const auto removed = std::erase_if(r.bridge.listeners, [&](const EventListener& listener) {
    return listener.id == id && listener.window.lock() == r.window;
  });
  r.reply.ok(removed > 0);
}

void emit(BridgeRequest r) {
  auto name = event_name(r);
  if (!name) return r.reply.fail("an event name is required");
  emit_event(r.bridge, *name, r.args.value("payload", nlohmann::json()), [](const BridgeWindow&) { return true; });
  r.reply.ok();
}

void emit_to(BridgeRequest r) {
  auto name = event_name(r);
  if (!name) return r.reply.fail("an event name is required");
  const std::string target = r.args.at("target").get<std::string>();
  emit_event(r.bridge, *name, r.args.value("payload", nlohmann::json()),
             [target](const BridgeWindow& window) { return window.label == target; });
  r.reply.ok();
}

}  // namespace

void add_event_operations(OperationTable& table) {
  table["event|listen"] = listen;
  table["event|unlisten"] = unlisten;
  table["event|emit"] = emit;
  table["event|emit_to"] = emit_to;
}

}  // namespace fw::detail
