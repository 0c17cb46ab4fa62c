#include <string>

#include "app_core.h"
#include "glib/glib_ptr.h"
#include "web_data_folders.h"

namespace fw::detail {

GPtr<WebKitWebContext> new_web_context(const AppPaths& paths, std::optional<std::string>& data_not_kept) {
  const auto folders = web_data_folders(paths);
  if (!folders) {
    // Kept in memory only: WebKit's own fallback would be the working
    // directory.
    data_not_kept = folders.error().one_line();
    auto manager = adopt(webkit_website_data_manager_new_ephemeral());
    return adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  }
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", folders->data.c_str(),
                                                       "base-cache-directory", folders->cache.c_str(), nullptr));
  // Cookies are kept in memory unless WebKit is handed a file for them: a
  // page's "remember me" would not outlive the run.
  // The folder may not exist yet; the cookie file is opened before WebKit
  // makes it for anything else.
  g_mkdir_with_parents(folders->data.c_str(), 0700);
  const auto cookies = folders->data / "cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace fw::detail
