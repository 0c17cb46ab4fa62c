/*
 * Derives WebKit's data and cache folders from the application's directories; only a missing data
 * directory or a data folder that fails the UTF-8 text check is an error.
 */
#include "web_data_folders.h"

#include "framework/text.h"

namespace fw::detail {
namespace {

constexpr std::string_view kNotText = "WebKit cannot take this path as text: ";
constexpr std::string_view kNoDataDir = "no data directory";

}  // namespace

Result<WebDataFolders> web_data_folders(const AppPaths& paths) {
  const auto data_dir = paths.data_dir();
  if (!data_dir) return fail(data_dir.error().context(std::string(kNoDataDir)));
  WebDataFolders folders{.data = *data_dir / "webkit", .cache = {}};
  // Shown with its unreadable bytes replaced, so the message itself is text.
  if (!passes_as_utf8_text(folders.data)) return fail(std::string(kNotText) + utf8_lossy(folders.data.native()));
  const auto cache_dir = paths.cache_dir();
  // No cache directory, or one whose webkit folder fails the check, sends the cache to <data
  // directory>/webkit-cache instead.
  folders.cache = cache_dir && passes_as_utf8_text(*cache_dir / "webkit") ? *cache_dir / "webkit"
                                                                          : *data_dir / "webkit-cache";
  return folders;
}

}  // namespace fw::detail
