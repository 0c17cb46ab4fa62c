#pragma once
// Content compiled into the executable: the page set the application serves on
// its own URL scheme (Brotli-compressed) and raw icon pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/error.h"

namespace fw {

struct EmbeddedPage {
  std::string_view key;                      // "/index.html"
  std::span<const unsigned char> brotli;     // the compressed bytes
};

class EmbeddedPages {
 public:
  constexpr explicit EmbeddedPages(std::span<const EmbeddedPage> pages) : pages_(pages) {}

  // The page stored under `key`, decompressed; nothing when there is none.
  std::optional<Result<std::string>> load(std::string_view key) const;

  std::span<const EmbeddedPage> pages() const { return pages_; }

 private:
  std::span<const EmbeddedPage> pages_;
};

// 8-bit red, green, blue and alpha per pixel, row by row.
struct RgbaImage {
  const unsigned char* rgba;
  int width;
  int height;
  std::size_t size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4; }
};

// Decompresses a Brotli stream.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace fw
