#include <gtk/gtk.h>

#include <memory>

#include "app_core.h"
#include "c_entry.h"
#include "drop_data.h"
#include "glib/glib_ptr.h"

namespace fw::detail {
namespace {

// The data of a link list or a link with every address but a file's taken
// out; nothing for data that has none (any other kind, or files only), which
// goes to WebKit as it is.
using SelectionCopy = std::unique_ptr<GtkSelectionData, decltype(&gtk_selection_data_free)>;

SelectionCopy without_links(const GtkSelectionData* data) {
  const GdkAtom target = gtk_selection_data_get_target(data);
  const bool link_list = target == gdk_atom_intern_static_string("text/uri-list");
  SelectionCopy copy(nullptr, gtk_selection_data_free);
  if (!link_list && target != gdk_atom_intern_static_string("_NETSCAPE_URL")) return copy;
  if (!link_list) {
    // One address and its title: never a file list a page could want.
    copy.reset(gtk_selection_data_copy(data));
    gtk_selection_data_set(copy.get(), gtk_selection_data_get_data_type(data), 8,
                           reinterpret_cast<const guchar*>(""), 0);
    return copy;
  }
  std::vector<std::string> uris;
  if (const auto listed = adopt(gtk_selection_data_get_uris(data))) {
    for (char** uri = listed.get(); *uri; ++uri) uris.emplace_back(*uri);
  }
  const auto files = file_addresses_only(uris);
  if (files.size() == uris.size()) return copy;  // files only: nothing to take out
  copy.reset(gtk_selection_data_copy(data));
  std::vector<gchar*> kept;
  for (const auto& uri : files) kept.push_back(const_cast<gchar*>(uri.c_str()));
  kept.push_back(nullptr);
  gtk_selection_data_set_uris(copy.get(), kept.data());
  return copy;
}

// Links are taken out of the data before WebKit reads it (the web view asks
// for the data while the pointer moves over it, before any drop). The data
// GTK hands over belongs to its caller and must not change, and WebKit's own
// handler runs after this one: the original goes no further, and the signal
// is sent again with a changed copy, which this handler lets through.
void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint info, guint time, gpointer user_data) {
  guard_c_entry("the window's drop data handler", [&] {
    auto& window = *static_cast<WindowCore*>(user_data);
    if (data == window.cleaned_drop_data) return;
    const auto copy = without_links(data);
    if (!copy) return;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    window.cleaned_drop_data = copy.get();
    g_signal_emit_by_name(view, "drag-data-received", context, x, y, copy.get(), info, time);
    window.cleaned_drop_data = nullptr;
  });
}

// The shell's own pages take nothing: the pointer shows that no drop is
// possible there, and WebKit never hears of the drag. A drag that WebKit has
// heard of (it began over a page of the service) stays WebKit's to the end.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  return guard_c_entry(
      "the window's drag handler",
      [&]() -> gboolean {
        auto& window = *static_cast<WindowCore*>(data);
        if (window.page_drag.get() == context) return FALSE;
        if (!window.own_page) {
          window.page_drag = ref(context);
          return FALSE;
        }
        gdk_drag_status(context, GdkDragAction(0), time);
        return TRUE;
      },
      FALSE);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  return guard_c_entry(
      "the window's drop handler",
      [&]() -> gboolean {
        if (static_cast<WindowCore*>(data)->page_drag.get() == context) return FALSE;
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
      },
      FALSE);
}

// The toolkit sends drag-leave before every drop too; WebKit hears of it
// only for a drag it has heard of.
void on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  guard_c_entry("the window's drag-leave handler", [&] {
    if (static_cast<WindowCore*>(data)->page_drag.get() != context) {
      g_signal_stop_emission_by_name(view, "drag-leave");
    }
  });
}

}  // namespace

void guard_drops(const std::shared_ptr<WindowCore>& window) {
  // Connected before WebKit's own handlers run (they are the class's, run
  // last), so these see every drag first.
  g_signal_connect(window->view, "drag-data-received", G_CALLBACK(on_drag_data_received), window.get());
  g_signal_connect(window->view, "drag-motion", G_CALLBACK(on_drag_motion), window.get());
  g_signal_connect(window->view, "drag-drop", G_CALLBACK(on_drag_drop), window.get());
  g_signal_connect(window->view, "drag-leave", G_CALLBACK(on_drag_leave), window.get());
}

}  // namespace fw::detail
