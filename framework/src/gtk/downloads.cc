#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string>

#include "app_core.h"
#include "c_entry.h"
#include "file_name_fit.h"
#include "glib/glib_ptr.h"

namespace fw::detail {

// One save dialog at a time: a page that starts hundreds of downloads would
// otherwise open as many dialogs (and hold their memory). A few wait their
// turn; past that a download is refused.
struct Downloads {
  explicit Downloads(AppCore& owner) : app(owner) {}
  AppCore& app;
  std::vector<GPtr<WebKitDownload>> active;   // not yet ended
  std::deque<GPtr<WebKitDownload>> waiting;   // for the save dialog, in order
  GPtr<GtkFileChooserNative> dialog;          // the one open save dialog
  GPtr<WebKitDownload> asking;                // the download it asks about
};

namespace {

constexpr std::size_t kMostWaiting = 16;

// Where the save dialog opens: the user's download folder, else home.
std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder ? folder : g_get_home_dir();
}

// One download from its start to its end. It is written into a folder of its
// own beside the chosen place, made for it alone (0700, never an existing
// one), and moved to the chosen place only once whole: a download that ends
// short, fails or is cancelled at quit never touches the file the user chose
// to replace, and nobody else can plant a link where it is written.
struct Record {
  std::string name;         // the page's suggested name, fitted to the file system
  std::string chosen;       // where the user chose to save it; empty until then
  std::string work_folder;  // the folder of its own it is written into
  std::string in_progress;  // the file in it; WebKit writes "<file>.wkdownload" until done
  std::string failure;      // why it failed, for the user; empty: no failure to tell
  bool failed = false;      // set by "failed", which WebKit always follows with "finished"
  bool ended = false;
};

constexpr const char* kRecordKey = "plimsar-download";

Record& record_of(WebKitDownload* download) {
  auto* record = static_cast<Record*>(g_object_get_data(G_OBJECT(download), kRecordKey));
  if (!record) {
    record = new Record;
    g_object_set_data_full(G_OBJECT(download), kRecordKey, record, [](gpointer r) { delete static_cast<Record*>(r); });
  }
  return *record;
}

void remove_work_files(const Record& record) {
  if (record.work_folder.empty()) return;
  g_unlink((record.in_progress + ".wkdownload").c_str());
  g_unlink(record.in_progress.c_str());
  g_rmdir(record.work_folder.c_str());
}

GtkWindow* window_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* toplevel = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  return toplevel && gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// Tells the user in the window, in a notice they dismiss, and on standard
// error, which file could not be saved and why.
void tell_user(const Downloads& downloads, WebKitDownload* download, const std::string& file,
               const std::string& reason) {
  std::fprintf(stderr, "download not saved: %s: %s\n", file.c_str(), reason.c_str());
  const std::string& title = downloads.app.context.config.download_failed_title;
  GtkWidget* notice = gtk_message_dialog_new(window_of(download), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", title.c_str());
  gtk_window_set_title(GTK_WINDOW(notice), title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(notice), "%s\n%s", file.c_str(), reason.c_str());
  g_signal_connect(notice, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(notice);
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
void move_into_place(const Downloads& downloads, WebKitDownload* download, const Record& record) {
  if (g_rename(record.in_progress.c_str(), record.chosen.c_str()) != 0) {
    // Kept whole where it was written rather than lost.
    tell_user(downloads, download, record.chosen,
              std::string(g_strerror(errno)) + "; kept as " + record.in_progress);
    return;
  }
  g_rmdir(record.work_folder.c_str());
}

// Starts writing `download` into a folder of its own beside `chosen`; false,
// with the reason in the record, when that cannot be.
bool write_beside(WebKitDownload* download, Record& record, const char* chosen) {
  const auto folder = adopt(g_path_get_dirname(chosen));
  const auto name = adopt(g_path_get_basename(chosen));
  const long name_max = pathconf(folder.get(), _PC_NAME_MAX);
  if (std::strlen(name.get()) > static_cast<std::size_t>(name_max > 0 ? name_max : kFileNameMax)) {
    record.failure = g_strerror(ENAMETOOLONG);
    return false;
  }
  const auto work_folder = adopt(g_build_filename(folder.get(), ".plimsar-download-XXXXXX", nullptr));
  if (!g_mkdtemp_full(work_folder.get(), 0700)) {
    record.failure = g_strerror(errno);
    return false;
  }
  record.chosen = chosen;
  record.work_folder = work_folder.get();
  record.in_progress = record.work_folder + "/download";
  // Made as any new file of the user's is (0666 less the umask): it becomes
  // the user's file once moved.
  const int fd = g_open(record.in_progress.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    record.failure = g_strerror(errno);
    g_rmdir(record.work_folder.c_str());
    return false;
  }
  close(fd);
  // The file is ours and empty: WebKit may replace it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, record.in_progress.c_str());
  return true;
}

void ask_where(Downloads& downloads, WebKitDownload* download);

void ask_next(Downloads& downloads) {
  while (!downloads.waiting.empty()) {
    auto next = std::move(downloads.waiting.front());
    downloads.waiting.pop_front();
    if (!record_of(next.get()).ended) return ask_where(downloads, next.get());
  }
}

void on_answer(GtkNativeDialog* native, gint response, gpointer data) {
  guard_c_entry("the save dialog's answer", [&] {
    auto& downloads = *static_cast<Downloads*>(data);
    const auto dialog = std::move(downloads.dialog);
    const auto download = std::move(downloads.asking);
    const auto path = adopt(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))
                                                            : nullptr);
    Record& record = record_of(download.get());
    if (record.ended && path && !record.failure.empty()) {
      // It failed while the dialog was open: the place chosen gets nothing.
      tell_user(downloads, download.get(), path.get(), record.failure);
    } else if (!record.ended) {
      // The dialog has asked before a file is replaced.
      if (!path) {
        webkit_download_cancel(download.get());
      } else if (!write_beside(download.get(), record, path.get())) {
        tell_user(downloads, download.get(), path.get(), record.failure);
        record.failure.clear();  // told once
        webkit_download_cancel(download.get());
      }
    }
    gtk_native_dialog_destroy(native);
    ask_next(downloads);
  });
}

// Nothing is written until the user has chosen where.
void ask_where(Downloads& downloads, WebKitDownload* download) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(downloads.app.context.config.download_dialog_title.c_str(), window_of(download),
                                  GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
  gtk_file_chooser_set_current_name(chooser, record_of(download).name.c_str());
  downloads.dialog = adopt(dialog);
  downloads.asking = ref(download);
  g_signal_connect(dialog, "response", G_CALLBACK(on_answer), &downloads);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  return guard_c_entry(
      "the download's destination handler",
      [&]() -> gboolean {
        auto& downloads = *static_cast<Downloads*>(data);
        Record& record = record_of(download);
        const auto name = adopt(g_path_get_basename(suggested && *suggested ? suggested : "download"));
        record.name = fit_file_name(name.get());
        if (!downloads.dialog) {
          ask_where(downloads, download);
        } else if (downloads.waiting.size() < kMostWaiting) {
          downloads.waiting.push_back(ref(download));
        } else {
          std::fprintf(stderr, "download refused: %s: %zu downloads already wait for the save dialog\n",
                       record.name.c_str(), kMostWaiting);
          webkit_download_cancel(download);
        }
        return TRUE;
      },
      // Never WebKit's own choice of place, which asks nobody.
      TRUE);
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  guard_c_entry("the download's failure handler", [&] {
    Record& record = record_of(download);
    record.failed = true;
    // A cancel is the user's own choice (or a refusal already said).
    if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
      record.failure = error_text(error, "the download failed");
    }
  });
}

void on_finished(WebKitDownload* download, gpointer data) {
  guard_c_entry("the download's end handler", [&] {
    auto& downloads = *static_cast<Downloads*>(data);
    Record& record = record_of(download);
    record.ended = true;
    if (record.chosen.empty()) {
      // Failed while waiting for the dialog: it will not be asked about.
      if (!record.failure.empty() && downloads.asking.get() != download) {
        tell_user(downloads, download, record.name, record.failure);
      }
    } else {
      const bool short_of_length = !record.failed && cut_short(download);
      if (record.failed || short_of_length) {
        remove_work_files(record);
        if (short_of_length) record.failure = "the connection ended before the whole file arrived";
        if (!record.failure.empty()) tell_user(downloads, download, record.chosen, record.failure);
      } else {
        move_into_place(downloads, download, record);
      }
    }
    std::erase_if(downloads.active, [download](const GPtr<WebKitDownload>& held) { return held.get() == download; });
    std::erase_if(downloads.waiting, [download](const GPtr<WebKitDownload>& held) { return held.get() == download; });
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  guard_c_entry("the download-started handler", [&] {
    auto& downloads = *static_cast<Downloads*>(data);
    if (downloads.app.exit_requested) {
      // Nothing is left to show a dialog in.
      webkit_download_cancel(download);
      return;
    }
    downloads.active.push_back(ref(download));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &downloads);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), &downloads);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), &downloads);
  });
}

}  // namespace

void handle_downloads(AppCore& app) {
  app.downloads = std::make_shared<Downloads>(app);
  g_signal_connect(app.web_context.get(), "download-started", G_CALLBACK(on_download_started), app.downloads.get());
}

void cancel_downloads(AppCore& app) {
  if (!app.downloads) return;
  Downloads& downloads = *app.downloads;
  downloads.waiting.clear();
  if (auto dialog = std::move(downloads.dialog)) {
    g_signal_handlers_disconnect_by_data(dialog.get(), &downloads);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
  }
  downloads.asking = {};
  for (const auto& download : std::exchange(downloads.active, {})) {
    g_signal_handlers_disconnect_by_data(download.get(), &downloads);
    webkit_download_cancel(download.get());
    remove_work_files(record_of(download.get()));
  }
}

}  // namespace fw::detail
