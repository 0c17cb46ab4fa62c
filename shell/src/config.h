#pragma once
// The application's configuration, compiled in.

#include "framework/assets.h"
#include "framework/config.h"

namespace plimsar {

// Generated at build time from loading/ and icons/32x32.png.
extern const fw::EmbeddedPages embedded_pages;
// The loading page's colour, painted from the window's first frame; once the
// service's page is shown, a page without a background of its own shows
// white, as in any browser.
inline constexpr std::string_view kLoadingBackground = "#0f172a";
inline constexpr std::string_view kServiceBackground = "#ffffff";

extern const fw::RgbaImage window_icon;      // 32 × 32
extern const fw::RgbaImage window_icon_128;  // 128 × 128
extern const fw::RgbaImage window_icon_256;  // 256 × 256

// The scheme on which the embedded pages are served.
inline constexpr const char* kPageScheme = "plimsar";

// The record the application is built from. Throws only on a broken constant.
fw::Context make_context();

}  // namespace plimsar
