#pragma once
// The framework's standard bridge operations, as "family|operation": what every
// backend answers, either by carrying the operation out or with "not supported
// on this platform". Optional families, such as the child-process operations,
// are not standard; an application grants those by name.

#include <span>
#include <string_view>

namespace fw {

// All standard operations, in a fixed order.
std::span<const std::string_view> standard_operations();

// The standard operations no backend of this framework carries out yet, or
// that belong to mobile systems only; each answers "not supported on this
// platform".
std::span<const std::string_view> unsupported_operations();

}  // namespace fw
