#include "load_failure.h"

#include "config.h"
#include "framework/text.h"
#include "page_scripts.h"
#include "texts.h"

namespace plimsar {

std::string_view load_failed_template();  // the page's markup, built in

namespace {

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

bool is_web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

}  // namespace

bool shows_own_page(std::string_view shown_uri) {
  const std::string_view scheme = kPageScheme;
  return shown_uri.starts_with(scheme) && shown_uri.substr(scheme.size()).starts_with(":");
}

std::string load_failure_text(const fw::LoadFailure& failure) {
  return std::string(text::kPageLoadFailed) + ": " + failure.reason + " (" + failure.uri + ")";
}

std::string load_failure_page(const fw::LoadFailure& failure, std::string_view service_url) {
  std::string page(load_failed_template());
  // The back link is the only value placed in an attribute; it is the shell's
  // own address of the service, escaped all the same.
  replace_all(page, "{{back}}", fw::html_text(service_url));
  replace_all(page, "{{reason}}", fw::html_text(load_failure_text(failure)));
  return page;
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

}  // namespace plimsar
