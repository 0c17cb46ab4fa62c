#include "window_display.h"

#include <utility>

#include "load_failure.h"
#include "page_scripts.h"
#include "service_stopped.h"

namespace plimsar {
namespace {

bool is_web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

}  // namespace

fw::Status navigate_main_window(const fw::Window& window, std::string_view url) {
  // The service opens its own pages (a document, a view of a file) in new
  // windows; they stay on its origin.
  if (auto allowed = window.open_windows_for(std::string(url)); !allowed) return allowed;
  return window.eval(navigation_script(url));
}

fw::Status render_startup_error(const fw::Window& window, std::string_view message) {
  return window.eval(startup_error_script(message));
}

fw::Status show_startup_failure(const fw::Window& window, std::string_view message) {
  if (auto written = render_startup_error(window, message); !written) return written;
  return window.eval(stop_spinner_script());
}

void show_load_failure(const fw::Window& window, const fw::LoadFailure& failure,
                       const std::optional<std::string>& service_url) {
  if (shows_own_page(failure.shown_uri) || !service_url) {
    (void)show_startup_failure(window, load_failure_text(failure));
    return;
  }
  // Shown as the failed address's page, so reloading tries it again; an
  // address that is no web page (a local one, a file) is not given our page's
  // content as its own: the page stands in for the service's address instead.
  const std::string& in_place_of = is_web_address(failure.uri) ? failure.uri : *service_url;
  (void)window.show_in_place_of(in_place_of, load_failure_page(failure, *service_url));
}

fw::Status show_service_stopped(const fw::Window& window, const fw::Terminated& end, std::function<void()> restart) {
  std::string restart_address = new_restart_address();
  std::string page = service_stopped_page(end, restart_address);
  return window.show_with_action(service_stopped_address(), std::move(page), std::move(restart_address),
                                 std::move(restart));
}

}  // namespace plimsar
