// Runs the shell's own wiring (the same code as the plimsar executable) and
// prints, for the benchmark, the moment the window commits each page that is
// not its own loading page:
//
//   committed NS URL      NS: CLOCK_MONOTONIC in nanoseconds
//
// The stamp comes from WebKit's load-committed signal, watched from the loop's
// thread, so it needs no polling and adds nothing to the shipped shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "shell.h"

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const int64_t at = bench::now_ns();
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !std::string(uri).starts_with("http")) return;
  std::printf("committed %lld %s\n", static_cast<long long>(at), uri);
  std::fflush(stdout);
}

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) found = find_view(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// The shell has one window; its web view is what we watch.
void watch_commits() {
  GList* windows = gtk_window_list_toplevels();
  bool watching = false;
  for (GList* window = windows; window; window = window->next) {
    if (WebKitWebView* view = find_view(GTK_WIDGET(window->data))) {
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
      watching = true;
    }
  }
  g_list_free(windows);
  if (!watching) std::fprintf(stderr, "service_page_probe: no web view to watch\n");
}

}  // namespace

int main() {
  plimsar::ShellOptions options;
  options.observe = [](const fw::AppHandle&, fw::RunEvent event) {
    if (event == fw::RunEvent::Ready) watch_commits();
  };
  const int status = plimsar::run_shell(std::move(options));
  std::fflush(nullptr);
  std::_Exit(status);
}
