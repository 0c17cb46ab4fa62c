#include <glib/gstdio.h>

#include <string>

#include "app_core.h"
#include "c_entry.h"
#include "glib/glib_ptr.h"

namespace fw::detail {
namespace {

// Where the save dialog opens: the user's download folder, else home.
std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder ? folder : g_get_home_dir();
}

constexpr const char* kCreatedKey = "plimsar-created-destination";

// Removes what a download wrote before it ended without finishing: WebKit's
// file in progress beside the destination, and the destination itself only
// when this download created it (never a file that was there before).
void remove_partial_files(WebKitDownload* download) {
  const char* destination = webkit_download_get_destination(download);
  if (!destination || !*destination) return;
  g_unlink((std::string(destination) + ".wkdownload").c_str());
  if (g_object_get_data(G_OBJECT(download), kCreatedKey)) g_unlink(destination);
}

void on_created_destination(WebKitDownload* download, gchar*, gpointer) {
  g_object_set_data(G_OBJECT(download), kCreatedKey, GINT_TO_POINTER(1));
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  guard_c_entry("the download's failure handler", [download] { remove_partial_files(download); });
}

// A connection closed before the announced length arrived still ends in
// "finished"; such a file is cut short and goes like a failed one.
bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 announced = response ? webkit_uri_response_get_content_length(response) : 0;
  return announced > 0 && webkit_download_get_received_data_length(download) < announced;
}

void on_finished(WebKitDownload* download, gpointer data) {
  guard_c_entry("the download's end handler", [&] {
    if (cut_short(download)) remove_partial_files(download);
    auto& active = static_cast<AppCore*>(data)->downloads;
    std::erase_if(active, [download](const GPtr<WebKitDownload>& held) { return held.get() == download; });
  });
}

// Nothing is written until the user has chosen where: the download waits for
// the dialog, and a cancelled dialog cancels it.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  return guard_c_entry(
      "the download's destination handler",
      [&]() -> gboolean {
        auto& app = *static_cast<AppCore*>(data);
        WebKitWebView* view = webkit_download_get_web_view(download);
        GtkWidget* toplevel = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            app.context.config.download_dialog_title.c_str(),
            toplevel && gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
            nullptr, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
        const auto name = adopt(g_path_get_basename(suggested && *suggested ? suggested : "download"));
        gtk_file_chooser_set_current_name(chooser, name.get());
        g_object_set_data_full(G_OBJECT(dialog), "download", g_object_ref(download), g_object_unref);
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer) {
                           guard_c_entry("the save dialog's answer", [&] {
                             auto* chosen = static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(native), "download"));
                             const auto path = adopt(response == GTK_RESPONSE_ACCEPT
                                                         ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))
                                                         : nullptr);
                             if (path) {
                               // The dialog has asked before replacing a file.
                               webkit_download_set_allow_overwrite(chosen, TRUE);
                               webkit_download_set_destination(chosen, path.get());
                             } else {
                               webkit_download_cancel(chosen);
                             }
                           });
                           g_object_unref(native);
                         }),
                         nullptr);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return TRUE;
      },
      FALSE);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  guard_c_entry("the download-started handler", [&] {
    auto& app = *static_cast<AppCore*>(data);
    app.downloads.push_back(ref(download));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &app);
    g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), &app);
  });
}

}  // namespace

void handle_downloads(AppCore& app) {
  g_signal_connect(app.web_context, "download-started", G_CALLBACK(on_download_started), &app);
}

void cancel_downloads(AppCore& app) {
  for (const auto& download : std::exchange(app.downloads, {})) {
    g_signal_handlers_disconnect_by_data(download.get(), &app);
    webkit_download_cancel(download.get());
    remove_partial_files(download.get());
  }
}

}  // namespace fw::detail
