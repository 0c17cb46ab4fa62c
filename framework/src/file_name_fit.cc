/*
 * Shortens an over-long file name to a byte limit, keeping a short extension and cutting the stem
 * at a UTF-8 character boundary.
 */
#include "file_name_fit.h"

namespace fw::detail {
namespace {

constexpr std::size_t kLongestKeptExtension = 32;

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// `text` cut to at most `limit` bytes at the start of a UTF-8 sequence.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && is_continuation_byte(text[end])) --end;
  return text.substr(0, end);
}

}  // namespace

std::string fit_file_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  std::string_view extension;
  const auto dot = name.rfind('.');
  // With dot > 0, a name such as ".bashrc" stays all stem. For a 300-byte name ending in ".tar"
  // and limit 255, the extension is kept and the stem is cut to 251 bytes.
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kLongestKeptExtension &&
      name.size() - dot < limit) {
    extension = name.substr(dot);
  }
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  return std::string(cut_at_character(stem, limit - extension.size())) + std::string(extension);
}

}  // namespace fw::detail
