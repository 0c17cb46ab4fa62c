#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// A download is written to a file of its own beside the chosen place and
// moved there only once it has arrived whole, so a download that ends short,
// fails or is cancelled at quit never touches the file the user chose to
// replace. WebKit itself writes into "<file>.wkdownload" until it is done.
struct SaveTarget {
  std::string chosen;
  std::string in_progress;
  bool failed = false;  // set by "failed", which WebKit always follows with "finished"
};

constexpr const char* kSaveTargetKey = "plimsar-save-target";

SaveTarget* save_target(WebKitDownload* download) {
  return static_cast<SaveTarget*>(g_object_get_data(G_OBJECT(download), kSaveTargetKey));
}

void remove_partial_files(WebKitDownload* download) {
  const SaveTarget* target = save_target(download);
  if (!target) return;
  g_unlink((target->in_progress + ".wkdownload").c_str());
  g_unlink(target->in_progress.c_str());
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  guard_c_entry("the download's failure handler", [download] {
    if (SaveTarget* target = save_target(download)) target->failed = true;
    remove_partial_files(download);
  });
}

// A connection closed before the announced length arrived still ends in
// "finished"; such a file is cut short and goes like a failed one. The
// length announced for an encoded answer (gzip, say) is that of the encoded
// bytes, not of the file, and tells nothing here.
bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  return announced > 0 && webkit_download_get_received_data_length(download) < announced;
}

// Puts a whole download where the user chose, replacing what was there.
void move_into_place(const SaveTarget& target) {
  if (g_rename(target.in_progress.c_str(), target.chosen.c_str()) != 0) {
    // Kept whole under its working name rather than lost.
    std::fprintf(stderr, "download kept as %s: %s\n", target.in_progress.c_str(), g_strerror(errno));
  }
}

void on_finished(WebKitDownload* download, gpointer data) {
  guard_c_entry("the download's end handler", [&] {
    if (const SaveTarget* target = save_target(download)) {
      if (target->failed || cut_short(download)) {
        remove_partial_files(download);
      } else {
        move_into_place(*target);
      }
    }
    auto& active = static_cast<AppCore*>(data)->downloads;
    std::erase_if(active, [download](const GPtr<WebKitDownload>& held) { return held.get() == download; });
  });
}

// Starts writing `download` into a new file beside `chosen`; false when no
// such file can be made there (the download is cancelled).
bool write_beside(WebKitDownload* download, const char* chosen) {
  const auto in_progress = adopt(g_strconcat(chosen, ".XXXXXX.part", nullptr));
  // Made as any new file of the user's is (0666 less the umask): it becomes
  // the user's file once renamed.
  const int fd = g_mkstemp_full(in_progress.get(), O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "download not saved to %s: %s\n", chosen, g_strerror(errno));
    return false;
  }
  close(fd);
  g_object_set_data_full(G_OBJECT(download), kSaveTargetKey, new SaveTarget{chosen, in_progress.get()},
                         [](gpointer target) { delete static_cast<SaveTarget*>(target); });
  // The file is ours and empty: WebKit may replace it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, in_progress.get());
  return true;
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
                             // The dialog has asked before a file is replaced.
                             if (!path || !write_beside(chosen, path.get())) webkit_download_cancel(chosen);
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
