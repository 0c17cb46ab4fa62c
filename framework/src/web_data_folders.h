#pragma once
// Where WebKit keeps what web pages store (local storage, IndexedDB, cookies)
// and its cache: folders of the application's own, never the working
// directory.

#include <filesystem>

#include "framework/error.h"
#include "framework/paths.h"

namespace fw::detail {

struct WebDataFolders {
  std::filesystem::path data;   // <data directory>/webkit
  std::filesystem::path cache;  // <cache directory>/webkit, or <data directory>/webkit-cache
};

// The folders for a web context that keeps its data. WebKit reads a path as
// UTF-8 text and takes one it cannot read for empty, which lands its files in
// the working directory, so each folder must pass as text. A cache folder that
// does not moves below the data folder; a data folder that does not, or no
// data directory at all, is an error saying why: pages then keep nothing.
Result<WebDataFolders> web_data_folders(const AppPaths& paths);

}  // namespace fw::detail
