// The bridge's channel. Page script never touches it directly: a user script in
// an isolated script world, injected into every frame, owns the message handler
// and reports its own frame's address and whether it is the top frame. Page
// script runs in the main world and can neither reach that handler nor change
// what the isolated world sees, so the report cannot be forged from a page. The
// native side adds what it knows itself: the window the message arrived in, the
// page that window last committed to, and whether a navigation away from it has
// started (while a web view loads a new page, the old page keeps running and
// webkit_web_view_get_uri() already names the new one).
//
// Pages talk to the isolated world through DOM events carrying JSON text; the
// event names start with the application's bridge namespace <ns>:
//   window.dispatchEvent(new CustomEvent("<ns>:invoke",
//       {detail: JSON.stringify({id, operation: "family|operation", args})}))
// answered by a "<ns>:reply" event whose detail is JSON {id, ok} or
// {id, error: {kind, message}}, kind being "refused", "unsupported" or
// "failed". Events for listeners arrive as "<ns>:event" with detail JSON
// {event, id, payload}. No script object is added to any page. The isolated
// world's script is bridge_world.js.

#include "bridge.h"

#include <jsc/jsc.h>

#include <atomic>

#include "c_entry.h"
#include "glib/glib_ptr.h"
#include "listener_events.h"

namespace fw::detail {
namespace {

nlohmann::json error_answer(std::string_view kind, std::string_view message) {
  return {{"error", {{"kind", kind}, {"message", message}}}};
}

// The call as the isolated world sent it; nothing when it is malformed.
std::optional<nlohmann::json> parse_message(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  const auto text = adopt(jsc_value_to_string(value));
  auto message = nlohmann::json::parse(text ? text.get() : "", nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  if (!message.contains("operation") || !message["operation"].is_string()) return std::nullopt;
  return message;
}

// Checks one call, shows it to the observer and runs its operation.
void receive(const WindowSignalLink& link, JSCValue* value, const Reply& reply) {
  auto window = link.window.lock();
  AppCore& app = *link.app;

  auto message = parse_message(value);
  if (!window || !window->view || !message) return reply.refused();

  BridgeCall call;
  call.operation = (*message)["operation"].get<std::string>();
  call.args = message->value("args", nlohmann::json::object());
  if (call.args.is_null()) call.args = nlohmann::json::object();
  const auto& top = (*message)["top"];
  const auto& address = (*message)["address"];
  call.caller = Caller{
      .frame_address = address.is_string() ? address.get<std::string>() : "",
      .top_frame = top.is_boolean() && top.get<bool>(),
      .committed = window->committed_uri,
      .navigating = window->navigating,
      .window = window->label,
  };
  const char* view_uri = webkit_web_view_get_uri(window->view);
  call.view_address = view_uri ? view_uri : "";
  call.admitted = call.args.is_object() &&
                  admits(app.context.grant, call.operation, call.caller, call.args, app.context.config.scheme);
  if (app.context.bridge_observer) app.context.bridge_observer(call);

  if (!call.admitted) return reply.refused();
  const auto& table = operation_table();
  const auto operation = table.find(call.operation);
  if (operation == table.end()) return reply.fail("no such operation: " + call.operation);
  try {
    operation->second(BridgeRequest{app, window, std::move(call.args), reply});
  } catch (const nlohmann::json::exception& error) {
    reply.fail(std::string("invalid arguments: ") + error.what());
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                    gpointer data) {
  return guard_c_entry(
      "the bridge's message handler",
      [&] {
        const Reply reply(std::make_shared<Reply::State>(message_reply, jsc_value_get_context(value)));
        try {
          receive(*static_cast<const WindowSignalLink*>(data), value, reply);
        } catch (...) {
          // The page waits for an answer; it learns that the call failed.
          reply.fail(current_exception_text());
          throw;
        }
        return TRUE;
      },
      TRUE);
}

// While a main-frame load is under way the old page still runs; once the new
// one commits, what the old one held is released.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  guard_c_entry("the bridge's load-changed handler", [&] {
    auto* link = static_cast<WindowSignalLink*>(data);
    auto window = link->window.lock();
    if (!window) return;
    switch (event) {
      case WEBKIT_LOAD_STARTED:
      case WEBKIT_LOAD_REDIRECTED:
        window->navigating = true;
        break;
      case WEBKIT_LOAD_COMMITTED:
        window->navigating = false;
        bridge_page_committed(*link->app, *window);
        break;
      case WEBKIT_LOAD_FINISHED:  // also ends a load that failed before committing
        window->navigating = false;
        break;
    }
  });
}

}  // namespace

// --- Reply -------------------------------------------------------------------

struct Reply::State {
  GPtr<WebKitScriptMessageReply> reply;
  GPtr<JSCContext> context;
  std::atomic<bool> answered{false};

  State(WebKitScriptMessageReply* r, JSCContext* c) : reply(adopt(webkit_script_message_reply_ref(r))), context(ref(c)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // The last copy may go away on a worker thread; WebKit objects are only
    // touched on the loop's thread. An unanswered reply answers undefined.
    run_on_main([reply = std::move(reply), context = std::move(context)]() mutable {
      reply.reset();
      context.reset();
    });
  }
};

void Reply::send(nlohmann::json answer) const {
  if (state_->answered.exchange(true)) return;
  run_on_main([state = state_, text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
    const auto value = adopt(jsc_value_new_string(state->context.get(), text.c_str()));
    webkit_script_message_reply_return_value(state->reply.get(), value.get());
  });
}

void Reply::ok(nlohmann::json value) const { send({{"ok", std::move(value)}}); }
void Reply::fail(std::string message) const { send(error_answer("failed", message)); }
void Reply::refused() const { send(error_answer("refused", kBridgeRefused)); }
void Reply::unsupported() const { send(error_answer("unsupported", kBridgeUnsupported)); }

// --- Channel -----------------------------------------------------------------

BridgeState& bridge_state(AppCore& app) { return *app.bridge; }

void attach_bridge(AppCore& app, const std::shared_ptr<WindowCore>& window) {
  if (!app.bridge) app.bridge = std::make_shared<BridgeState>(app.context.config.bridge_namespace);
  const BridgeNames& names = app.bridge->names;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(window->view);
  const auto script = adopt(webkit_user_script_new_for_world(
      app.bridge->world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, names.world.c_str(), nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, names.handler.c_str(),
                                                                         names.world.c_str());
  connect_window_signal(app, window, manager, ("script-message-with-reply-received::" + names.handler).c_str(),
                        G_CALLBACK(on_message));
  connect_window_signal(app, window, window->view, "load-changed", G_CALLBACK(on_load_changed));
}

void bridge_page_committed(AppCore& app, WindowCore& window) {
  if (!app.bridge) return;
  std::vector<std::function<void()>> to_close;
  {
    std::lock_guard lock(app.bridge->mutex);
    std::erase_if(app.bridge->listeners, [&](const EventListener& listener) {
      auto owner = listener.window.lock();
      return !owner || owner.get() == &window;
    });
    for (auto it = app.bridge->resources.begin(); it != app.bridge->resources.end();) {
      if (it->second.window == window.label) {
        to_close.push_back(std::move(it->second.close));
        it = app.bridge->resources.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& close : to_close) close();
}

void emit_event(AppCore& app, const std::string& event, const nlohmann::json& payload,
                const std::function<bool(const WindowCore&)>& accept) {
  run_on_main([&app, event, payload, accept] {
    if (!app.bridge) return;
    std::vector<std::pair<std::shared_ptr<WindowCore>, uint64_t>> targets;
    {
      std::lock_guard lock(app.bridge->mutex);
      for (const auto& listener : app.bridge->listeners) {
        auto window = listener.window.lock();
        if (window && listener.event == event && accept(*window)) targets.emplace_back(window, listener.id);
      }
    }
    const BridgeNames& names = app.bridge->names;
    for (const auto& [window, id] : targets) {
      if (!window->view) continue;
      const std::string script = delivery_script(names.deliver, event, id, payload);
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()),
                                          names.world.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
  });
}

std::shared_ptr<WindowCore> target_window(const BridgeRequest& request) {
  const auto label = request.args.find("label");
  if (label == request.args.end() || label->is_null()) return request.window;
  const std::string wanted = label->get<std::string>();
  std::lock_guard lock(request.app.windows_mutex);
  for (const auto& window : request.app.windows) {
    if (window->label == wanted && window->open) return window;
  }
  return nullptr;
}

const OperationTable& operation_table() {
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
  for (const auto& [name, operation] : detail::operation_table()) names.push_back(name);
  return names;
}

}  // namespace fw
