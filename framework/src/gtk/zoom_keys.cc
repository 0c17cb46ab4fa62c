#include "app_core.h"
#include "c_entry.h"
#include "zoom_steps.h"

namespace fw::detail {
namespace {

// The window sees a key before the web view in it does, so a page cannot
// swallow the zoom keys, as it cannot in a browser.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  return guard_c_entry(
      "the zoom keys",
      [&]() -> gboolean {
        if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
        auto* view = WEBKIT_WEB_VIEW(data);
        const double level = webkit_web_view_get_zoom_level(view);
        switch (event->keyval) {
          case GDK_KEY_plus:
          case GDK_KEY_equal:
          case GDK_KEY_KP_Add:
            webkit_web_view_set_zoom_level(view, zoom_in(level));
            return TRUE;
          case GDK_KEY_minus:
          case GDK_KEY_KP_Subtract:
            webkit_web_view_set_zoom_level(view, zoom_out(level));
            return TRUE;
          case GDK_KEY_0:
          case GDK_KEY_KP_0:
            webkit_web_view_set_zoom_level(view, 1.0);
            return TRUE;
          default:
            return FALSE;
        }
      },
      FALSE);
}

}  // namespace

void add_zoom_keys(GtkWidget* window, WebKitWebView* view) {
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), view);
}

}  // namespace fw::detail
