#include <gtk/gtk.h>

#include <memory>

#include "app_core.h"
#include "c_entry.h"
#include "drop_data.h"
#include "glib/glib_ptr.h"

namespace fw::detail {
namespace {

// What the guard keeps of one window's drags, owned by its handlers.
struct DropGuard {
  std::weak_ptr<WindowCore> window;
  // The drag that WebKit has heard of, held so that its address stays its own.
  GPtr<GdkDragContext> page_drag;
  // The drop data being handed to WebKit with its links taken out.
  const GtkSelectionData* cleaned_drop_data = nullptr;

  // A window already gone counts as one of the application's own pages: it
  // takes nothing.
  bool own_page() const {
    const auto core = window.lock();
    return !core || core->own_page;
  }
};

using DropGuardLink = std::shared_ptr<DropGuard>;

DropGuard& guard_of(gpointer data) { return **static_cast<DropGuardLink*>(data); }

using SelectionCopy = std::unique_ptr<GtkSelectionData, decltype(&gtk_selection_data_free)>;

// For a link list or a link, a copy whose bytes the shell wrote itself: the
// list's file addresses only, or nothing at all for a single link (one
// address and its title: never a file a page could want). Nothing for any
// other kind of data, which goes to WebKit as it is.
SelectionCopy without_links(const GtkSelectionData* data) {
  const GdkAtom target = gtk_selection_data_get_target(data);
  const GdkAtom link_list = gdk_atom_intern_static_string("text/uri-list");
  SelectionCopy copy(nullptr, gtk_selection_data_free);
  if (target != link_list && target != gdk_atom_intern_static_string("_NETSCAPE_URL")) return copy;
  std::string kept;
  if (target == link_list) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    if (bytes && length > 0) {
      kept = file_links_only(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    }
  }
  copy.reset(gtk_selection_data_copy(data));
  gtk_selection_data_set(copy.get(), target, 8, reinterpret_cast<const guchar*>(kept.data()),
                         static_cast<gint>(kept.size()));
  return copy;
}

// Links are taken out of the data before WebKit reads it (the web view asks
// for the data while the pointer moves over it, before any drop). The data
// GTK hands over belongs to its caller and must not change. WebKit's own
// handler is connected "after" (run once the ordinary handlers have), so this
// one runs first: the original goes no further, and the signal is sent again
// with a copy the shell wrote, which this handler lets through.
void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint info, guint time, gpointer user_data) {
  auto& guard = guard_of(user_data);
  if (data == guard.cleaned_drop_data) return;
  // Stopped first: whatever goes wrong below, the original never reaches WebKit.
  g_signal_stop_emission_by_name(view, "drag-data-received");
  guard_c_entry("the window's drop data handler", [&] {
    const auto copy = without_links(data);
    GtkSelectionData* handed_on = copy ? copy.get() : data;
    guard.cleaned_drop_data = handed_on;
    g_signal_emit_by_name(view, "drag-data-received", context, x, y, handed_on, info, time);
    guard.cleaned_drop_data = nullptr;
  });
}

// The shell's own pages take nothing: the pointer shows that no drop is
// possible there, and a drop is refused before WebKit sees it. A drag WebKit
// has heard of (it came over a page of the service first) keeps its
// drag-leave. On any failure the drag is refused.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  return guard_c_entry(
      "the window's drag handler",
      [&]() -> gboolean {
        auto& guard = guard_of(data);
        if (!guard.own_page()) {
          if (guard.page_drag.get() != context) guard.page_drag = ref(context);
          return FALSE;
        }
        gdk_drag_status(context, GdkDragAction(0), time);
        return TRUE;
      },
      TRUE);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  return guard_c_entry(
      "the window's drop handler",
      [&]() -> gboolean {
        const auto& guard = guard_of(data);
        if (!guard.own_page() && guard.page_drag.get() == context) return FALSE;
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
      },
      TRUE);
}

// The toolkit sends drag-leave before every drop too; WebKit hears of it
// only for a drag it has heard of.
void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  guard_c_entry("the window's drag-leave handler", [&] {
    if (guard_of(data).page_drag.get() != context) {
      g_signal_stop_emission_by_name(view, "drag-leave");
    }
  });
}

// The drag goes with the view, while the display it belongs to is open.
void on_guarded_view_destroyed(GtkWidget*, gpointer data) {
  guard_c_entry("the window's drop guard on destroy", [data] { guard_of(data).page_drag = {}; });
}

}  // namespace

void guard_drops(const std::shared_ptr<WindowCore>& window) {
  // WebKit connects its own drag handlers "after": these run before them.
  // The guard goes with the view's handlers.
  auto guard = std::make_shared<DropGuard>();
  guard->window = window;
  connect_owning(window->view, "drag-data-received", G_CALLBACK(on_drag_data_received), guard);
  connect_owning(window->view, "drag-motion", G_CALLBACK(on_drag_motion), guard);
  connect_owning(window->view, "drag-drop", G_CALLBACK(on_drag_drop), guard);
  connect_owning(window->view, "drag-leave", G_CALLBACK(on_drag_leave), guard);
  connect_owning(window->view, "destroy", G_CALLBACK(on_guarded_view_destroyed), guard);
}

}  // namespace fw::detail
