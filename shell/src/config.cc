/*
 * Builds the application's compiled-in context. main_window describes the one main window: its
 * size, its minimum size, and a first-paint colour matching the loading page. make_context parses
 * the compiled-in version and fills the AppConfig with the product texts, page scheme, bridge
 * namespace, icon files and sidecar binary. It then bundles that config with the embedded pages,
 * the three window icons and one shared permission grant.
 */
#include "config.h"

#include <stdexcept>

#include "permissions.h"
#include "texts.h"

namespace plimsar {
namespace {

fw::WindowConfig main_window() {
  fw::WindowConfig window;
  window.label = text::kMainWindowLabel;
  window.title = text::kProductName;
  window.url = text::kFirstPage;
  window.width = 1280;
  window.height = 860;
  window.min_width = 960;
  window.min_height = 640;
  // The loading page is dark; the window paints the same colour before the
  // web view's first frame so no light flash shows.
  window.first_paint_background = std::string(kLoadingBackground);
  return window;
}

}  // namespace

fw::Context make_context() {
  auto version = fw::parse_semver(text::kVersion);
  // The version is a constant, so a parse failure can only come from a broken build; it is thrown
  // rather than returned as a runtime failure.
  if (!version) throw std::logic_error("the compiled-in version does not parse");

  fw::AppConfig config;
  config.product_name = text::kProductName;
  config.version = *version;
  config.identifier = text::kIdentifier;
  config.package_name = text::kPackageName;
  config.windows = {main_window()};
  config.scheme = kPageScheme;
  config.bridge_namespace = text::kBridgeNamespace;
  config.download_dialog_title = text::kSaveDownloadTitle;
  config.download_failed_title = text::kDownloadFailedTitle;
  config.unanswering_instance_notice = text::kUnansweringInstance;
  config.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  config.external_binaries = {std::string(text::kSidecarBuildPath)};
  // The grant is held through a shared pointer to const, so every holder shares one grant that
  // none of them can change.
  return fw::Context{.config = std::move(config),
                     .pages = &embedded_pages,
                     .window_icons = {window_icon, window_icon_128, window_icon_256},
                     .grant = std::make_shared<const fw::Grant>(permission_grant()),
                     .bridge_observer = {}};
}

}  // namespace plimsar
