// Paths: the user's well-known directories, as GLib knows them, and the path
// arithmetic operations (path_arithmetic.h).

#include <glib.h>

#include <filesystem>
#include <vector>

#include "app_bridge.h"
#include "path_arithmetic.h"

namespace fw::detail {
namespace {

namespace fs = std::filesystem;
namespace pa = path_arithmetic;

// Turns a directory string from GLib into a path. A null or empty string becomes a failure, so
// callers never receive an empty path.
Result<fs::path> known_path(const char* path) {
  if (!path || !*path) return fw::fail("unknown path");
  return fs::path(path);
}

// GLib gives null for a special directory the user has not configured, and known_path turns that
// into a failure.
Result<fs::path> special(GUserDirectory directory) { return known_path(g_get_user_special_dir(directory)); }

// A failed base passes through unchanged. Otherwise `name` is appended as one more component: a
// config directory "/home/u/.config" and the identifier "org.x" give "/home/u/.config/org.x".
Result<fs::path> below(Result<fs::path> base, const std::string& name) {
  if (!base) return base;
  return *base / name;
}

// "data" and "local_data" resolve to the same folder, as do "app_data" and "app_local_data".
// "app_config" and "app_cache" are the user directories with the app identifier appended, while
// "app_data", "app_log" and "resource" come from app.paths. Any other name fails, and the message
// carries the name.
Result<fs::path> directory(const AppCore& app, std::string_view name) {
  const std::string& id = app.context.config.identifier;
  if (name == "home") return known_path(g_get_home_dir());
  if (name == "data" || name == "local_data") return known_path(g_get_user_data_dir());
  if (name == "config") return known_path(g_get_user_config_dir());
  if (name == "cache") return known_path(g_get_user_cache_dir());
  if (name == "runtime") return known_path(g_get_user_runtime_dir());
  if (name == "temp") return known_path(g_get_tmp_dir());
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "app_data" || name == "app_local_data") return app.paths.data_dir();
  if (name == "app_config") return below(known_path(g_get_user_config_dir()), id);
  if (name == "app_cache") return below(known_path(g_get_user_cache_dir()), id);
  if (name == "app_log") return below(app.paths.data_dir(), "logs");
  if (name == "resource") return app.paths.resource_dir();
  return fw::fail("unknown directory: " + std::string(name));
}

// `at` throws when the key is missing and `get` when the value has another type. Neither helper
// catches, so the exception leaves the calling handler.
std::vector<std::string> path_list(const BridgeRequest& r) { return r.args.at("paths").get<std::vector<std::string>>(); }
std::string path_arg(const BridgeRequest& r) { return r.args.at("path").get<std::string>(); }

}  // namespace

void add_path_operations(OperationTable& table) {
  // A failure is answered with its error on a single line; a success with the path as a string.
  table["path|resolve_directory"] = [](BridgeRequest r) {
    auto dir = directory(app_of(r), r.args.at("directory").get<std::string>());
    if (!dir) return r.reply.fail(dir.error().one_line());
    r.reply.ok(dir->string());
  };
  table["path|resolve"] = [](BridgeRequest r) {
    std::error_code error;  // without a working directory, against the root
    // The working directory is read on every call, so a change of it shows in the next resolve.
    r.reply.ok(pa::resolve(path_list(r), fs::current_path(error).string()));
  };
  table["path|normalize"] = [](BridgeRequest r) { r.reply.ok(pa::normalize(path_arg(r))); };
  table["path|join"] = [](BridgeRequest r) { r.reply.ok(pa::join(path_list(r))); };
  table["path|dirname"] = [](BridgeRequest r) { r.reply.ok(pa::dirname(path_arg(r))); };
  table["path|extname"] = [](BridgeRequest r) { r.reply.ok(pa::extname(path_arg(r))); };
  table["path|basename"] = [](BridgeRequest r) {
    // "ext" is optional and defaults to the empty string.
    r.reply.ok(pa::basename(path_arg(r), r.args.value("ext", std::string())));
  };
  table["path|is_absolute"] = [](BridgeRequest r) { r.reply.ok(pa::is_absolute(path_arg(r))); };
}

}  // namespace fw::detail
