#pragma once
// The application's configuration, compiled in.

#include "framework/assets.h"
#include "framework/config.h"

namespace plimsar {

// Generated at build time from loading/ and icons/32x32.png.
extern const fw::EmbeddedPages embedded_pages;
extern const fw::RgbaImage window_icon;

// The scheme on which the embedded pages are served.
inline constexpr const char* kPageScheme = "plimsar";

// The record the application is built from. Throws only on a broken constant.
fw::Context make_context();

}  // namespace plimsar
