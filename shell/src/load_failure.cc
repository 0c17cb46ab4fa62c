#include "load_failure.h"

#include "config.h"
#include "framework/text.h"
#include "texts.h"

namespace plimsar {

std::string_view load_failed_template();  // the page's markup, built in

namespace {

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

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

}  // namespace plimsar
