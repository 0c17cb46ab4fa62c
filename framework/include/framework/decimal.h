#pragma once
// Whole numbers written by the kernel or by ourselves into names, marks and
// /proc entries: ASCII digits only, the whole text, within the type.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace fw {

template <class Number>
std::optional<Number> parse_decimal(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace fw
