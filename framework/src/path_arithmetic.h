#pragma once
// Arithmetic on POSIX paths as text, with the semantics script runtimes give
// their path modules: nothing here touches the file system.

#include <string>
#include <string_view>
#include <vector>

namespace fw::detail::path_arithmetic {

// Drops ".", empty parts and "x/.." pairs; an absolute path cannot climb above
// "/", a relative one keeps its leading "..". A trailing slash stays; "" is ".".
std::string normalize(std::string_view path);

// The non-empty parts joined with "/", then normalized; nothing at all is ".".
std::string join(const std::vector<std::string>& parts);

// The parts taken from the right until one is absolute, made absolute against
// `cwd` when none is, normalized and without a trailing slash.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

// Everything before the last part; "." when there is no directory.
std::string dirname(std::string_view path);

// The last part, without `ext` when it ends with it and is more than it.
std::string basename(std::string_view path, std::string_view ext);

// The last part's extension with its dot; "" when it has none or only a
// leading dot (".bashrc").
std::string extname(std::string_view path);

bool is_absolute(std::string_view path);

}  // namespace fw::detail::path_arithmetic
