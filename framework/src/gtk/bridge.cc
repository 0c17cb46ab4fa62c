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

#include <jsc/jsc.h>

#include "app_bridge.h"
#include "c_entry.h"
#include "glib/glib_ptr.h"

namespace fw::detail {
namespace {

// WebKit's reply to one message and the script context it answers into. The
// last holder may go away on a worker thread; WebKit objects are only touched
// on the loop's thread. An unanswered reply answers undefined.
struct ScriptReply {
  GPtr<WebKitScriptMessageReply> reply;
  GPtr<JSCContext> context;

  ScriptReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(adopt(webkit_script_message_reply_ref(r))), context(ref(c)) {}
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  ~ScriptReply() {
    run_on_main([reply = std::move(reply), context = std::move(context)]() mutable {
      reply.reset();
      context.reset();
    });
  }
};

// A Reply that answers through WebKit's reply, on the loop's thread.
Reply script_reply(WebKitScriptMessageReply* message_reply, JSCContext* context) {
  return Reply([held = std::make_shared<ScriptReply>(message_reply, context)](std::string text) {
    run_on_main([held, text = std::move(text)] {
      const auto value = adopt(jsc_value_new_string(held->context.get(), text.c_str()));
      webkit_script_message_reply_return_value(held->reply.get(), value.get());
    });
  });
}

// What the channel's two handlers in one window are handed: the window, and
// whether a main-frame load has started there and not committed yet (the
// load-changed handler follows it, the message handler reads it). Loop thread.
struct ChannelLink {
  WindowSignalLink window;
  std::shared_ptr<bool> navigating;
};

// Hands the message's text to the bridge, with what the window itself knows.
void receive(const ChannelLink& link, JSCValue* value, const Reply& reply) {
  auto window = link.window.window.lock();
  WindowFacts facts;
  if (window && window->view) {
    const char* view_uri = webkit_web_view_get_uri(window->view);
    facts = {.committed = window->committed_uri,
             .navigating = *link.navigating,
             .view_address = view_uri ? view_uri : ""};
  } else {
    window.reset();  // closed: nothing it sends is answered but with a refusal
  }
  // Anything but a string is malformed, and so is refused.
  const auto text = jsc_value_is_string(value) ? adopt(jsc_value_to_string(value)) : GPtr<char>();
  receive_message(link.window.app->bridge->state, text ? text.get() : "", window, facts, reply);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                    gpointer data) {
  return guard_c_entry(
      "the bridge's message handler",
      [&] {
        const Reply reply = script_reply(message_reply, jsc_value_get_context(value));
        try {
          receive(*static_cast<const ChannelLink*>(data), value, reply);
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
    auto* link = static_cast<ChannelLink*>(data);
    auto window = link->window.window.lock();
    if (!window) return;
    switch (event) {
      case WEBKIT_LOAD_STARTED:
      case WEBKIT_LOAD_REDIRECTED:
        *link->navigating = true;
        break;
      case WEBKIT_LOAD_COMMITTED:
        *link->navigating = false;
        bridge_page_committed(link->window.app->bridge->state, *window);
        break;
      case WEBKIT_LOAD_FINISHED:  // also ends a load that failed before committing
        *link->navigating = false;
        break;
    }
  });
}

}  // namespace

void attach_bridge(AppCore& app, const std::shared_ptr<WindowCore>& window) {
  if (!app.bridge) app.bridge = std::make_shared<AppBridgeHost>(app);
  const BridgeState& bridge = app.bridge->state;
  const BridgeNames& names = bridge.names;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(window->view);
  const auto script = adopt(webkit_user_script_new_for_world(
      bridge.world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, names.world.c_str(), nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, names.handler.c_str(),
                                                                         names.world.c_str());
  const ChannelLink link{{&app, window}, std::make_shared<bool>(false)};
  connect_owning(manager, ("script-message-with-reply-received::" + names.handler).c_str(), G_CALLBACK(on_message),
                 link);
  connect_owning(window->view, "load-changed", G_CALLBACK(on_load_changed), link);
}

}  // namespace fw::detail
