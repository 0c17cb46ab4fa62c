#pragma once
// The window size the user left a window at, kept in a small JSON file
// between runs: {"width": 1500, "height": 900, "maximized": false}.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fw::detail {

struct RememberedSize {
  int width = 0, height = 0;
  bool maximized = false;
  friend bool operator==(const RememberedSize&, const RememberedSize&) = default;
};

// The size in `json`, or nothing when it is not exactly such an object with
// sizes from 1 to 100000: a damaged or hostile file counts as no file.
std::optional<RememberedSize> parse_remembered_size(std::string_view json);
std::string format_remembered_size(const RememberedSize& size);

// The size kept in `file`: nothing when it is missing, not a regular file
// (a pipe would block the start), over 4 KiB, or not such an object.
std::optional<RememberedSize> read_remembered_size(const std::filesystem::path& file);

// `size` made to fit between the window's minimum and the screen's work area.
RememberedSize fit_remembered_size(RememberedSize size, int min_width, int min_height, int screen_width,
                                   int screen_height);

}  // namespace fw::detail
