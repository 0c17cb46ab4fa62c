#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <string_view>

#include "app_core.h"
#include "c_entry.h"
#include "glib/glib_ptr.h"

namespace fw::detail {
namespace {

struct FindBar {
  WebKitWebView* view = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* entry = nullptr;
};

// Shared by the handlers of the view and of the bar's entry, which own it.
using FindBarLink = std::shared_ptr<FindBar>;

FindBar& find_bar_of(gpointer data) { return **static_cast<FindBarLink*>(data); }

constexpr auto kModifiers = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);

bool is(const GdkEventKey* event, GdkModifierType modifiers, std::initializer_list<guint> keys) {
  if ((event->state & kModifiers) != modifiers) return false;
  const guint key = gdk_keyval_to_lower(event->keyval);
  for (const guint wanted : keys) {
    if (key == wanted) return true;
  }
  return false;
}

void open_find_bar(const FindBar& find) {
  gtk_widget_show(find.bar);
  gtk_widget_grab_focus(find.entry);  // selects what was searched for last
  const char* text = gtk_entry_get_text(GTK_ENTRY(find.entry));
  if (text && *text) {
    webkit_find_controller_search(webkit_web_view_get_find_controller(find.view), text,
                                  WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND, G_MAXUINT);
  }
}

void close_find_bar(const FindBar& find) {
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(find.view));
  gtk_widget_hide(find.bar);
  gtk_widget_grab_focus(GTK_WIDGET(find.view));
}

// Connected after the web view's own handler, which hands every key to the
// page first and answers that it took it. A key the page did not handle (it
// did not prevent the default, nor did an editable field use it) comes back
// from WebKit once the web process has answered, and only then reaches here,
// so a page that takes F5 or Ctrl+F for itself keeps it, as in a browser.
gboolean on_unhandled_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  return guard_c_entry(
      "the browser keys",
      [&]() -> gboolean {
        const auto& find = find_bar_of(data);
        if (is(event, GdkModifierType(0), {GDK_KEY_F5}) || is(event, GDK_CONTROL_MASK, {GDK_KEY_r})) {
          webkit_web_view_reload(find.view);
        } else if (is(event, GDK_CONTROL_MASK, {GDK_KEY_f})) {
          open_find_bar(find);
        } else {
          return FALSE;
        }
        return TRUE;
      },
      FALSE);
}

// WebKit takes every arrow key for itself (it scrolls the page by a line),
// so Alt+Left and Alt+Right never come back unhandled. A script in a world of
// its own, which page script cannot reach, sees the key after the page's
// handlers have run and asks for the way back or forward unless the page
// prevented the default.
constexpr char kHistoryKeysWorld[] = "browser-keys";
constexpr char kHistoryKeysHandler[] = "browserKeys";
constexpr char kHistoryKeysScript[] = R"js(
addEventListener('keydown', (event) => {
  if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
  const way = event.key === 'ArrowLeft' ? 'back' : 'forward';
  setTimeout(() => { if (!event.defaultPrevented) webkit.messageHandlers.browserKeys.postMessage(way); });
});
)js";

// The web view whose window has the keyboard and whose page has the focus:
// the one the key was typed into. A window a page opened runs its opener's
// scripts and reports through the opener's handler, so the handler's own view
// may not be the one.
WebKitWebView* focused_view() {
  GList* toplevels = gtk_window_list_toplevels();
  WebKitWebView* focused = nullptr;
  for (GList* item = toplevels; item && !focused; item = item->next) {
    if (!gtk_window_has_toplevel_focus(GTK_WINDOW(item->data))) continue;
    GtkWidget* widget = gtk_window_get_focus(GTK_WINDOW(item->data));
    if (widget && WEBKIT_IS_WEB_VIEW(widget)) focused = WEBKIT_WEB_VIEW(widget);
  }
  g_list_free(toplevels);
  return focused;
}

void on_history_key(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  guard_c_entry("the history keys", [&] {
    auto* view = focused_view();
    if (!view) return;
    auto* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    const auto way = adopt(jsc_value_to_string(value));
    if (std::string_view(way.get()) == "back") webkit_web_view_go_back(view);
    if (std::string_view(way.get()) == "forward") webkit_web_view_go_forward(view);
  });
}

// Once per content manager: a window a page opened shares its opener's, and
// a second copy of the script (and of the handler) would go back twice.
void add_history_keys(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  if (g_object_get_data(G_OBJECT(manager), kHistoryKeysWorld)) return;
  g_object_set_data(G_OBJECT(manager), kHistoryKeysWorld, GINT_TO_POINTER(1));
  const auto script = adopt(webkit_user_script_new_for_world(kHistoryKeysScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                             kHistoryKeysWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kHistoryKeysHandler, kHistoryKeysWorld);
  g_signal_connect_object(manager, (std::string("script-message-received::") + kHistoryKeysHandler).c_str(),
                          G_CALLBACK(on_history_key), view, GConnectFlags(0));
}

void on_find_text_changed(GtkEditable* entry, gpointer data) {
  guard_c_entry("the find bar's text", [&] {
    auto* controller = webkit_web_view_get_find_controller(find_bar_of(data).view);
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    if (!text || !*text) return webkit_find_controller_search_finish(controller);
    webkit_find_controller_search(controller, text,
                                  WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND, G_MAXUINT);
  });
}

// Enter finds the next match, Shift+Enter the one before, Escape closes.
gboolean on_find_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  return guard_c_entry(
      "the find bar's keys",
      [&]() -> gboolean {
        const auto& find = find_bar_of(data);
        auto* controller = webkit_web_view_get_find_controller(find.view);
        if (is(event, GdkModifierType(0), {GDK_KEY_Return, GDK_KEY_KP_Enter})) {
          webkit_find_controller_search_next(controller);
        } else if (is(event, GDK_SHIFT_MASK, {GDK_KEY_Return, GDK_KEY_KP_Enter})) {
          webkit_find_controller_search_previous(controller);
        } else if (is(event, GdkModifierType(0), {GDK_KEY_Escape})) {
          close_find_bar(find);
        } else {
          return FALSE;
        }
        return TRUE;
      },
      FALSE);
}

}  // namespace

GtkWidget* add_browser_keys(WebKitWebView* view) {
  auto find = std::make_shared<FindBar>();
  find->view = view;
  find->entry = gtk_search_entry_new();
  find->bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(find->bar), 4);
  gtk_box_pack_end(GTK_BOX(find->bar), find->entry, FALSE, FALSE, 0);
  // Shown only by Ctrl+F, not by the window's show_all.
  gtk_widget_show(find->entry);
  gtk_widget_set_no_show_all(find->bar, TRUE);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(column), find->bar, FALSE, FALSE, 0);

  connect_owning(view, "key-press-event", G_CALLBACK(on_unhandled_key), find, G_CONNECT_AFTER);
  add_history_keys(view);
  connect_owning(find->entry, "changed", G_CALLBACK(on_find_text_changed), find);
  connect_owning(find->entry, "key-press-event", G_CALLBACK(on_find_key), find);
  return column;
}

}  // namespace fw::detail
