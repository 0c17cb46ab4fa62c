// The application's own page stays on screen while the window goes on to a
// page of the service. WebKit shows a new page from its first frame, and a
// page that builds itself by script paints its first frames empty, on white,
// for as long as its scripts take: seconds, for a large web application. A
// picture of the own page is drawn over the view until the new page has
// painted content of its own (its first contentful paint, as the page's own
// performance timeline reports it), or a bound has passed.

#include <cairo.h>

#include <memory>

#include "app_core.h"
#include "c_entry.h"

namespace fw::detail {
namespace {

// A page that never paints content (a blank one) is shown after this.
constexpr guint kPaintHoldBoundMs = 10000;

// In a world of its own, which page script cannot reach: a page cannot end
// the hold early, nor see that it is there.
constexpr char kPaintWorld[] = "first-paint";
constexpr char kPaintHandler[] = "firstPaint";
constexpr char kPaintScript[] = R"js(
new PerformanceObserver((list, observer) => {
  if (!list.getEntriesByName('first-contentful-paint').length) return;
  observer.disconnect();
  webkit.messageHandlers.firstPaint.postMessage(0);
}).observe({ type: 'paint', buffered: true });
)js";

struct PaintHold {
  std::weak_ptr<WindowCore> window;
  GPtr<cairo_surface_t> picture;  // the own page as it was last seen
  bool holding = false;           // the window is on its way from an own page
  bool committed = false;         // ... and the new page has replaced it
  unsigned generation = 0;        // which hold a picture being taken is for
  GPtr<GSource> bound;

  WebKitWebView* view() const {
    const auto core = window.lock();
    return core ? core->view : nullptr;
  }
};

using HoldLink = std::shared_ptr<PaintHold>;

PaintHold& hold_of(gpointer data) { return **static_cast<HoldLink*>(data); }

void release_hold(PaintHold& hold) {
  hold.holding = false;
  hold.committed = false;
  hold.bound.reset();
  if (!hold.picture) return;
  hold.picture.reset();
  if (auto* view = hold.view()) gtk_widget_queue_draw(GTK_WIDGET(view));
}

// On a screen scaled by 2, WebKit's picture has the screen's pixels but no
// scale of its own: drawn as it is, it would come out twice the view's size.
void fit_to_scale(cairo_surface_t* picture, GtkWidget* view) {
  const int scale = gtk_widget_get_scale_factor(view);
  double scale_x = 1, scale_y = 1;
  cairo_surface_get_device_scale(picture, &scale_x, &scale_y);
  if (scale > 1 && scale_x == 1 &&
      cairo_image_surface_get_width(picture) >= gtk_widget_get_allocated_width(view) * scale) {
    cairo_surface_set_device_scale(picture, scale, scale);
  }
}

struct PictureRequest {
  HoldLink hold;
  unsigned generation;
};

void on_hold_picture_taken(GObject* source, GAsyncResult* result, gpointer data) {
  guard_c_entry("the own page's picture", [&] {
    const std::unique_ptr<PictureRequest> request(static_cast<PictureRequest*>(data));
    auto picture = adopt(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
    auto& hold = *request->hold;
    // Taken too late (the hold is over, or another began): it shows nothing.
    if (!picture || !hold.holding || hold.generation != request->generation) return;
    fit_to_scale(picture.get(), GTK_WIDGET(source));
    hold.picture = std::move(picture);
    if (auto* view = hold.view()) gtk_widget_queue_draw(GTK_WIDGET(view));
  });
}

gboolean on_hold_bound(gpointer data) {
  guard_c_entry("the own page's picture bound", [data] { release_hold(*static_cast<PaintHold*>(data)); });
  return G_SOURCE_REMOVE;
}

// The picture is asked for as the new page's load starts: the own page is
// still the one WebKit has, and it answers in about a millisecond, long before
// a service answers the new page's request.
void begin_hold(const HoldLink& link, WebKitWebView* view) {
  auto& hold = *link;
  if (!hold.holding) {
    ++hold.generation;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_hold_picture_taken, new PictureRequest{link, hold.generation});
  }
  hold.holding = true;
  hold.committed = false;
  hold.bound = adopt(g_timeout_source_new(kPaintHoldBoundMs));
  g_source_set_callback(hold.bound.get(), on_hold_bound, &hold, nullptr);
  g_source_attach(hold.bound.get(), nullptr);
}

void on_hold_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guard_c_entry("the own page's picture on load", [&] {
    const auto& link = *static_cast<HoldLink*>(data);
    const auto window = link->window.lock();
    if (!window) return;
    // Where a load goes is known only once it commits (a page's own
    // navigation still reports the address it leaves), so every load from an
    // own page holds it, and one that shows an own page again lets go at once.
    if (event == WEBKIT_LOAD_STARTED && window->own_page && window->first_page_loaded) begin_hold(link, view);
    if (event == WEBKIT_LOAD_COMMITTED && link->holding) {
      if (window->own_page) {
        release_hold(*link);
      } else {
        link->committed = true;
      }
    }
    // A load that ended without replacing the own page (it failed, or became
    // a download): the own page is still there, and what the application
    // writes into it next (a failure) must be seen.
    if (event == WEBKIT_LOAD_FINISHED && link->holding && !link->committed) release_hold(*link);
  });
}

gboolean on_hold_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  guard_c_entry("the own page's picture drawn", [&] {
    auto& hold = hold_of(data);
    if (!hold.picture) return;
    cairo_save(cr);
    cairo_set_source_surface(cr, hold.picture.get(), 0, 0);
    // A window grown meanwhile: the picture's edges reach its new edges.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
  });
  return FALSE;
}

// Only a page that has replaced the own page ends the hold: the own page
// reported its own first paint long before.
void on_new_page_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  guard_c_entry("the new page's first paint", [data] {
    auto& hold = hold_of(data);
    if (hold.holding && hold.committed) release_hold(hold);
  });
}

void on_hold_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  guard_c_entry("the own page's picture on a crash", [data] { release_hold(hold_of(data)); });
}

}  // namespace

void hold_own_page_until_painted(const std::shared_ptr<WindowCore>& window) {
  auto hold = std::make_shared<PaintHold>();
  hold->window = window;
  auto* view = window->view;
  connect_owning(view, "load-changed", G_CALLBACK(on_hold_load_changed), hold);
  connect_owning(view, "draw", G_CALLBACK(on_hold_draw), hold, G_CONNECT_AFTER);
  connect_owning(view, "web-process-terminated", G_CALLBACK(on_hold_process_terminated), hold);

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  connect_owning(manager, (std::string("script-message-received::") + kPaintHandler).c_str(), G_CALLBACK(on_new_page_painted),
                 hold);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kPaintHandler, kPaintWorld);
  const auto script = adopt(webkit_user_script_new_for_world(kPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                             kPaintWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace fw::detail
