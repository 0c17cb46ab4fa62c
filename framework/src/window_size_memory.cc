/*
 * Keeps a window's size across runs as a three-key JSON object. read_remembered_size loads at most
 * 4096 bytes from a regular file and hands them to parse_remembered_size, and
 * format_remembered_size writes the same shape back with a trailing newline. fit_remembered_size
 * clamps a loaded size to the window's minimum and the screen. A file that is unreadable, too
 * large or malformed yields no size rather than an error.
 */
#include "window_size_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace fw::detail {
namespace {

constexpr int kLargestSide = 100000;
constexpr std::size_t kLargestFile = 4096;

std::optional<int> side(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<long long>();
  // Both sides must be JSON integers in 1..100000, so a value of 1500.0 or 0 rejects the whole
  // file.
  if (value < 1 || value > kLargestSide) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<RememberedSize> read_remembered_size(const std::filesystem::path& file) {
  // Opened without waiting (a pipe with no writer would hold the start for
  // ever) and read no further than the limit, whatever size the file claims.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string contents;
  struct stat status{};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    char buffer[kLargestFile + 1];
    ssize_t got = 0;
    // Each read asks for at most 4097 bytes minus what is already held, so the total can reach one
    // byte past the limit, and that byte then marks the file as too large.
    while (contents.size() <= kLargestFile &&
           (got = read(fd, buffer, sizeof(buffer) - contents.size())) > 0) {
      contents.append(buffer, static_cast<std::size_t>(got));
    }
    if (got < 0) contents.clear();
  }
  close(fd);
  if (contents.empty() || contents.size() > kLargestFile) return std::nullopt;
  return parse_remembered_size(contents);
}

std::optional<RememberedSize> parse_remembered_size(std::string_view json) {
  const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  // The object must have exactly three members, so an extra key, even a harmless one, makes the
  // file count as absent.
  if (!parsed.is_object() || parsed.size() != 3) return std::nullopt;
  const auto width = side(parsed, "width");
  const auto height = side(parsed, "height");
  const auto maximized = parsed.find("maximized");
  if (!width || !height || maximized == parsed.end() || !maximized->is_boolean()) return std::nullopt;
  return RememberedSize{*width, *height, maximized->get<bool>()};
}

std::string format_remembered_size(const RememberedSize& size) {
  return nlohmann::json{{"width", size.width}, {"height", size.height}, {"maximized", size.maximized}}.dump() + "\n";
}

RememberedSize fit_remembered_size(RememberedSize size, int min_width, int min_height, int screen_width,
                                   int screen_height) {
  // The screen wins over the minimum: a window larger than the screen cannot
  // be used at all.
  size.width = std::min(std::max(size.width, min_width), std::max(screen_width, 1));
  size.height = std::min(std::max(size.height, min_height), std::max(screen_height, 1));
  return size;
}

}  // namespace fw::detail
