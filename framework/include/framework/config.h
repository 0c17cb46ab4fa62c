#pragma once
// The application's configuration record, fixed at build time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/assets.h"

namespace fw {

// The bridge's grant and the calls it decides on (framework/bridge.h). Held
// behind a pointer: their scopes are JSON values, and not every user of the
// configuration needs the JSON library.
struct Grant;
struct BridgeCall;

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses "MAJOR.MINOR.PATCH".
std::optional<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // a path into the embedded page set, e.g. "index.html"
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true, closable = true;
  bool visible = true, focus = true, focusable = true, decorations = true;
  bool fullscreen = false, maximized = false, always_on_top = false;
  bool always_on_bottom = false, skip_taskbar = false;
  bool javascript = true;
  bool devtools = false;
  // Painted by the window itself until the web view's first frame, so no light
  // flash shows on a dark page. Empty: the toolkit's default.
  std::string first_paint_background;
};

struct AppConfig {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::vector<WindowConfig> windows;
  // The application's own URL scheme; pages are served at <scheme>://localhost/.
  std::string scheme;
  std::optional<std::string> content_security_policy;  // none: pages are served unchanged
  // Names the bridge's page contract: pages call through "<ns>:invoke" events,
  // get "<ns>:reply" and "<ns>:event" events, and the bridge's script world is
  // "<ns>-bridge". Letters, digits and "_" only: it becomes part of script names.
  std::string bridge_namespace;
  // The title of the dialog that asks where to save a download.
  std::string download_dialog_title;
  // The headline of the notice that a download could not be saved.
  std::string download_failed_title;
  // Said on standard error, followed by the reason, when another instance
  // holds the application's name but does not answer, so this one runs as an
  // instance of its own.
  std::string unanswering_instance_notice;
  // Web content runs in WebKit's sandbox where the machine allows it.
  bool web_sandbox = true;
  std::vector<std::string> icon_files;
  std::vector<std::string> external_binaries;
};

// What the application is built from: the record plus the embedded content.
struct Context {
  AppConfig config;
  const EmbeddedPages* pages = nullptr;
  // The window's icon in every size it comes in: docks and task switchers
  // pick the one that fits.
  std::vector<RgbaImage> window_icons;
  // What pages may call through the bridge; none: nothing.
  std::shared_ptr<const Grant> grant;
  // Sees every bridge call and its verdict, on the loop's thread; for diagnostics and tests.
  std::function<void(const BridgeCall&)> bridge_observer;
};

}  // namespace fw
