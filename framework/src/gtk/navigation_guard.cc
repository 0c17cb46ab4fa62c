#include <algorithm>
#include <utility>
#include <memory>

#include "app_core.h"
#include "c_entry.h"
#include "drop_data.h"
#include "glib/glib_ptr.h"
#include "local_port_address.h"

namespace fw::detail {
namespace {

// A cancelled load is a failure only when nothing took its place: a new
// navigation cancels the one under way just before it starts, while a
// redirect WebKit refuses cancels the load and leaves the window idle.
constexpr guint kCancelSettleMs = 250;

struct PendingFailure {
  AppCore* app;
  std::weak_ptr<WindowCore> window;
  unsigned loads_started;
  LoadFailure failure;
};

void report(AppCore& app, const std::shared_ptr<WindowCore>& window, LoadFailure failure) {
  failure.shown_uri = window->committed_uri;
  if (app.on_load_failed) app.on_load_failed(Window(window), failure);
}

gboolean report_if_nothing_followed(gpointer data) {
  guard_c_entry("the cancelled-load check", [data] {
    const std::unique_ptr<PendingFailure> pending(static_cast<PendingFailure*>(data));
    auto window = pending->window.lock();
    if (!window || !window->view || window->loads_started != pending->loads_started ||
        webkit_web_view_is_loading(window->view)) {
      return;
    }
    report(*pending->app, window, std::move(pending->failure));
  });
  return G_SOURCE_REMOVE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  return guard_c_entry(
      "the window's load-failed handler",
      [&]() -> gboolean {
        auto* link = static_cast<WindowSignalLink*>(data);
        auto window = link->window.lock();
        // Became a download: nothing failed.
        if (!window ||
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
          return TRUE;
        }
        LoadFailure failure{.uri = uri ? uri : "", .reason = error_text(error, "unknown reason"), .shown_uri = {}};
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
          g_timeout_add(kCancelSettleMs, report_if_nothing_followed,
                        new PendingFailure{link->app, window, window->loads_started, std::move(failure)});
        } else {
          report(*link->app, window, std::move(failure));
        }
        return TRUE;  // never the toolkit's error page
      },
      TRUE);
}

bool refused_port(const WindowCore& window, const char* uri) {
  return std::ranges::any_of(window.refused_ports, [&](uint16_t port) { return addresses_local_port(uri, port); });
}

// A page put up with an action: following its action link runs the action
// instead of loading anything, and a reload keeps the page. Only in the main
// frame, and only while that page is the one shown.
bool took_page_action(WindowCore& window, WebKitPolicyDecisionType type, const char* uri) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !window.page_action) return false;
  if (window.committed_uri != window.page_action->page) return false;
  if (uri == window.page_action->page) return true;
  if (uri != window.page_action->target) return false;
  // Taken out first: the action may show another page.
  auto action = std::exchange(window.page_action, std::nullopt);
  action->run();
  return true;
}

// The window never shows a file. A file dropped where the page does not take
// it would otherwise make WebKit load it in the window, leaving the service
// for good; no page of the application or its service links to one. Nor does
// it go to a port the application closed to it (a new window opens nothing
// anyway, so only navigations are looked at).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  return guard_c_entry(
      "the window's navigation policy",
      [&]() -> gboolean {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri) return FALSE;
        const auto window = static_cast<WindowSignalLink*>(data)->window.lock();
        if (window && took_page_action(*window, type, uri)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        if (!is_file_address(uri) && !(window && refused_port(*window, uri))) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      },
      FALSE);
}

// What the own-page handler is handed: the window, and what it follows of the
// load under way.
struct OwnPageLink {
  WindowSignalLink window;
  bool committed_again = false;  // the load under way committed one of the application's pages again
};

// Runs before the window's own load handler, which marks the first page as
// loaded: the first page's finish is not one "again". Only a load that
// committed one of the application's pages counts: a navigation away from
// such a page that fails (the service gone already) also ends with a finish
// while that page stays shown, and is no reload of it.
void on_own_page_finished(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guard_c_entry("the window's own-page handler", [&] {
    auto* link = static_cast<OwnPageLink*>(data);
    AppCore& app = *link->window.app;
    auto window = link->window.window.lock();
    if (!window) return;
    const std::string own_host = app.context.config.scheme + "://localhost";
    if (event == WEBKIT_LOAD_STARTED) link->committed_again = false;
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(view);
      link->committed_again = window->first_page_loaded && uri && std::string_view(uri).starts_with(own_host + "/");
    }
    // Not while the application exits: tearing the view down can report a
    // last finish of the page it showed.
    if (event != WEBKIT_LOAD_FINISHED || !std::exchange(link->committed_again, false) || app.exit_requested ||
        !app.on_own_page_loaded_again) {
      return;
    }
    app.on_own_page_loaded_again(AppHandle(app.self.lock()), Window(window),
                                 window->committed_uri.substr(own_host.size()));
  });
}

}  // namespace

void guard_navigation(AppCore& app, const std::shared_ptr<WindowCore>& window) {
  connect_window_signal(app, window, window->view, "load-failed", G_CALLBACK(on_load_failed));
  connect_window_signal(app, window, window->view, "decide-policy", G_CALLBACK(on_decide_policy));
  connect_owning(window->view, "load-changed", G_CALLBACK(on_own_page_finished), OwnPageLink{{&app, window}});
}

}  // namespace fw::detail
