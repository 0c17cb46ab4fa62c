#pragma once
// Where the application lives and keeps its files.

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/error.h"

namespace fw {

// The running executable as the kernel reports it (/proc/self/exe).
Result<std::filesystem::path> current_exe();

// The path of `name` in the directory of the executable `exe`. Fails when `exe`
// passes through a symbolic link (the file itself or any directory above it)
// or has no parent directory.
Result<std::filesystem::path> path_beside(const std::filesystem::path& exe, std::string_view name);

// The program `name` in the directory of the running executable, where the
// application ships its sidecars. Does not check that the file exists. Fails
// when the executable's path cannot be determined, passes through a symbolic
// link, or has no parent directory.
Result<std::filesystem::path> program_beside_executable(std::string_view name);

// Unsets HOME and the XDG base directory variables (XDG_DATA_HOME and the
// like) that hold a relative path: the base directory rules say to ignore
// those, and every library of the process (GLib, fontconfig, Mesa's shader
// cache) then falls back as for an unset variable instead of writing below
// whatever the working directory is. Call it before any other thread runs.
void forget_relative_base_dirs();

// Whether `path` can be handed to a library that takes paths as UTF-8 text
// (WebKit) and still name the same folder: absolute and valid UTF-8. Paths
// are bytes; a library that cannot read them as text takes them for empty,
// which resolves against the working directory.
bool passes_as_utf8_text(const std::filesystem::path& path);

// Directories derived from the application's identifier.
class AppPaths {
 public:
  // `executable` anchors the resources directory; the application passes
  // current_exe().
  AppPaths(std::string identifier, std::string package, Result<std::filesystem::path> executable)
      : identifier_(std::move(identifier)), package_(std::move(package)), executable_(std::move(executable)) {}

  // $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is absolute, otherwise
  // ~/.local/share/<identifier>; home is $HOME when absolute, else the user's
  // passwd entry. Fails with "unknown path" without a home.
  Result<std::filesystem::path> data_dir() const;
  // The same place on Linux.
  Result<std::filesystem::path> local_data_dir() const;
  // $XDG_CACHE_HOME/<identifier> when XDG_CACHE_HOME is absolute, otherwise
  // ~/.cache/<identifier>.
  Result<std::filesystem::path> cache_dir() const;
  // <directory of the executable>/../share/<package>, absolute and canonical;
  // the build tree mirrors this layout. Fails when it does not exist.
  Result<std::filesystem::path> resource_dir() const;

  const Result<std::filesystem::path>& executable() const { return executable_; }

 private:
  std::string identifier_;
  std::string package_;
  Result<std::filesystem::path> executable_;
};

}  // namespace fw
