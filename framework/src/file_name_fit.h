#pragma once
// A suggested download name that the file system will take: most allow 255
// bytes to a name, and a longer one fails only once the data has arrived.

#include <cstddef>
#include <string>
#include <string_view>

namespace fw::detail {

// The most bytes a file name may have on the file systems Linux uses.
inline constexpr std::size_t kFileNameMax = 255;

// `name` cut to at most `limit` bytes, keeping its extension (from the last
// '.', when that is at most 32 bytes and not the whole name) and never
// splitting a UTF-8 sequence. Names within the limit come back unchanged.
std::string fit_file_name(std::string_view name, std::size_t limit = kFileNameMax);

}  // namespace fw::detail
