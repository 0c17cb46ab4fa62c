#pragma once
// The framework's own version, distinct from any application's.

#include <string_view>

namespace fw {

inline constexpr std::string_view kFrameworkVersion = "0.1.0";

}  // namespace fw
