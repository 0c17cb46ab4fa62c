#pragma once
// What the window shows when one of its pages cannot be loaded: never the web
// view's own error page, which would put the failing address into markup.

#include <string>
#include <string_view>

#include "framework/application.h"

namespace plimsar {

// The failure as one line of text: what failed to open and why.
std::string load_failure_text(const fw::LoadFailure& failure);

// The page shown in place of a failed service page: the reason as text and a
// link back to `service_url`.
std::string load_failure_page(const fw::LoadFailure& failure, std::string_view service_url);

// Whether `shown_uri`, the page the window still shows, is one of the shell's
// own embedded pages (the loading page) rather than a page of the service or
// anything a page went to (about:blank, data:).
bool shows_own_page(std::string_view shown_uri);

}  // namespace plimsar
