#include <string>

#include "app_core.h"
#include "glib/glib_ptr.h"

namespace fw::detail {

WebKitWebContext* new_web_context(const AppPaths& paths) {
  const auto data = paths.data_dir();
  const auto cache = paths.cache_dir();
  // Without a home directory WebKit keeps its data where it always does.
  if (!data || !cache) return webkit_web_context_new();
  const std::string data_dir = (*data / "webkit").string();
  const std::string cache_dir = (*cache / "webkit").string();
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                       cache_dir.c_str(), nullptr));
  return webkit_web_context_new_with_website_data_manager(manager.get());
}

}  // namespace fw::detail
