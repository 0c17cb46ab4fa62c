/*
 * Finds the program's own executable and the per-user directories it keeps data, cache and
 * resources in. Per-user paths come from an XDG variable, then from HOME, then from the password
 * database, and any relative value is treated as absent. current_exe reads the /proc/self/exe
 * link. path_beside builds a neighbouring path only for an executable path that already equals its
 * canonical form. resource_dir works from the stored executable_ result and passes on its error
 * when it holds one.
 */
#include "framework/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/text.h"

namespace fw {
namespace {

constexpr std::string_view kNoParent = "current executable path has no parent";
constexpr std::string_view kThroughSymlink = "current executable path passes through a symbolic link: ";

// The variables that name one base directory each; a relative value counts as
// unset. The lists (XDG_DATA_DIRS, XDG_CONFIG_DIRS) are only read from.
constexpr const char* kBaseDirVariables[] = {"HOME",           "XDG_DATA_HOME",  "XDG_CONFIG_HOME",
                                             "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};

// A relative path would be resolved against whatever the working directory
// happens to be.
bool absolute(const char* path) { return path && path[0] == '/'; }

Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); absolute(home)) return std::filesystem::path(home);
  // Storage for the string fields getpwuid_r fills in; a failed lookup, no entry or a relative
  // home directory all fall through to the error.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      absolute(found->pw_dir)) {
    return std::filesystem::path(found->pw_dir);
  }
  return fail("unknown path");
}

}  // namespace

Result<std::filesystem::path> current_exe() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink adds no terminator and silently cuts a long target, so a result that fills the
    // buffer may be cut short; the buffer doubles, 4096 to 8192 and on, until the link fits with
    // room to spare.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(os_error(errno));
    if (static_cast<std::size_t>(n) < buffer.size()) return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::filesystem::path> path_beside(const std::filesystem::path& exe, std::string_view name) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(exe, ec);
  if (ec) return fail(os_error(ec));
  // Comparing with the canonical form also rejects a relative path or one with '.' or '..' parts,
  // not only a symbolic link.
  if (canonical != exe) return fail(std::string(kThroughSymlink) + exe.string());
  // A path such as '/' has no relative part, so there is no directory to put the name beside.
  if (!exe.has_relative_path() || exe.parent_path().empty()) return fail(std::string(kNoParent));
  return exe.parent_path() / name;
}

Result<std::filesystem::path> program_beside_executable(std::string_view name) {
  auto exe = current_exe();
  if (!exe) return fail(std::move(exe.error()));
  return path_beside(*exe, name);
}

namespace {

// $`variable`/<identifier> when the variable holds an absolute path, else
// ~/`fallback`/<identifier>, as the XDG base directory rules say.
Result<std::filesystem::path> xdg_dir(const char* variable, const std::filesystem::path& fallback,
                                      const std::string& identifier) {
  // Only an absolute value is used; XDG_DATA_HOME=rel falls back to ~/.local/share/<identifier>.
  if (const char* xdg = std::getenv(variable); absolute(xdg)) return std::filesystem::path(xdg) / identifier;
  auto home = home_dir();
  if (!home) return fail(home.error());
  return *home / fallback / identifier;
}

}  // namespace

// Unsets each listed variable that holds a relative path, so later readers in this process, and
// programs it starts afterwards, see it as unset rather than as relative to the working directory.
void forget_relative_base_dirs() {
  for (const char* variable : kBaseDirVariables) {
    const char* value = std::getenv(variable);
    if (value && !absolute(value)) ::unsetenv(variable);
  }
}

bool passes_as_utf8_text(const std::filesystem::path& path) {
  // True only for an absolute path whose bytes come through UTF-8 repair unchanged, that is,
  // already valid UTF-8.
  return path.is_absolute() && utf8_lossy(path.native()) == path.native();
}

Result<std::filesystem::path> AppPaths::data_dir() const {
  return xdg_dir("XDG_DATA_HOME", ".local/share", identifier_);
}

Result<std::filesystem::path> AppPaths::cache_dir() const { return xdg_dir("XDG_CACHE_HOME", ".cache", identifier_); }

// The same directory as data_dir.
Result<std::filesystem::path> AppPaths::local_data_dir() const { return data_dir(); }

Result<std::filesystem::path> AppPaths::resource_dir() const {
  if (!executable_) return fail(executable_.error());
  // The executable's directory, then ../share/<package>: /opt/app/bin/app gives
  // /opt/app/share/<package> once canonical resolves it.
  const std::filesystem::path candidate = executable_->parent_path() / ".." / "share" / package_;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(candidate, ec);
  // canonical fails when the path does not exist; the message shows the lexically normal path.
  if (ec) return fail(os_error(ec).context("resources directory " + candidate.lexically_normal().string() + " is not available"));
  if (!std::filesystem::is_directory(canonical)) return fail("resources directory " + canonical.string() + " is not a directory");
  return canonical;
}

}  // namespace fw
