// The child-process operations: spawn a sidecar the grant's scope allows, and
// kill a child that spawn started. Nothing else of the facility is reachable
// from pages: no standard-input writes, no runs to completion, no opener.
//
// spawn {program, sidecar: true, args?: [string], event?: name} answers
// {pid, rid}. With `event`, the child's output reaches the listeners of that
// event in the spawning window as {pid, stdout | stderr | error | terminated};
// without it the output is dropped. Closing the resource `rid` stops the
// forwarding; the child keeps running.

#include <filesystem>

#include "bridge_core.h"
#include "framework/paths.h"
#include "framework/text.h"

namespace fw::detail {
namespace {

using nlohmann::json;

json event_payload(uint32_t pid, const CommandEvent& event) {
  json payload = {{"pid", pid}};
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, StdoutLine>) payload["stdout"] = utf8_lossy(e.bytes);
        if constexpr (std::is_same_v<E, StderrLine>) payload["stderr"] = utf8_lossy(e.bytes);
        if constexpr (std::is_same_v<E, EventError>) payload["error"] = e.text;
        if constexpr (std::is_same_v<E, Terminated>) {
          payload["terminated"] = {{"code", e.code ? json(*e.code) : json()},
                                   {"signal", e.signal ? json(*e.signal) : json()}};
        }
      },
      event);
  return payload;
}

Task<void> forward(BridgeState& bridge, EventStream events, uint32_t pid, std::optional<std::string> event,
                   std::string window, std::shared_ptr<std::atomic<bool>> closed) {
  while (auto next = co_await events.next()) {
    if (std::holds_alternative<Terminated>(*next)) {
      // Reaped: the pid may be reused from now on, so kill can no longer reach it.
      std::lock_guard lock(bridge.mutex);
      bridge.children.erase(pid);
    }
    if (event && !*closed) {
      emit_event(bridge, *event, event_payload(pid, *next),
                 [window](const BridgeWindow& target) { return target.label == window; });
    }
  }
}

void spawn(BridgeRequest r) {
  // The scope names the sidecar by program name and by its build-time path;
  // both mean the one executable installed beside ours under its program name.
  const auto name = std::filesystem::path(r.args.at("program").get<std::string>()).filename().string();
  auto program = program_beside_executable(name);
  if (!program) return r.reply.fail(program.error().one_line());
  Command command(std::move(*program));
  command.args(r.args.value("args", std::vector<std::string>{}));
  std::optional<std::string> event;
  if (r.args.contains("event")) event = r.args.at("event").get<std::string>();

  // Starting blocks until the program was executed: not on the loop's thread.
  asio::post(r.bridge.host.runtime().executor(), [&bridge = r.bridge, command = std::move(command), reply = r.reply,
                                                  window = r.window->label, event = std::move(event)] {
    auto spawned = bridge.host.spawn(command);
    if (!spawned) return reply.fail(spawned.error().one_line());
    const uint32_t pid = spawned->child.pid();
    auto closed = std::make_shared<std::atomic<bool>>(false);
    uint64_t rid = 0;
    {
      std::lock_guard lock(bridge.mutex);
      bridge.children.insert_or_assign(pid, std::move(spawned->child));
      rid = bridge.next_id++;
      bridge.resources[rid] = Resource{window, [closed] { *closed = true; }};
    }
    bridge.host.runtime().spawn_detached(forward(bridge, std::move(spawned->events), pid, event, window, closed));
    reply.ok({{"pid", pid}, {"rid", rid}});
  });
}

// kill {pid}: answers true when a child started through spawn was signalled,
// false, having done nothing, for any other process id.
void kill(BridgeRequest r) {
  const uint32_t pid = r.args.at("pid").get<uint32_t>();
  std::optional<Child> child;
  {
    std::lock_guard lock(r.bridge.mutex);
    auto node = r.bridge.children.extract(pid);
    if (node) child.emplace(std::move(node.mapped()));
  }
  if (!child) return r.reply.ok(false);
  auto killed = std::move(*child).kill();
  if (!killed) return r.reply.fail(killed.error().one_line());
  r.reply.ok(true);
}

}  // namespace

void stop_spawned_children(BridgeState& bridge) {
  std::map<uint32_t, Child> children;
  {
    std::lock_guard lock(bridge.mutex);
    children.swap(bridge.children);
  }
  for (auto& [pid, child] : children) (void)std::move(child).kill();
}

void add_child_process_operations(OperationTable& table) {
  table["child_process|spawn"] = spawn;
  table["child_process|kill"] = kill;
}

}  // namespace fw::detail
