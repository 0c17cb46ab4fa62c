// Paths: the user's well-known directories, and path arithmetic on POSIX paths
// with the usual semantics of script runtimes (join, normalize, resolve...).

#include <glib.h>

#include <filesystem>
#include <vector>

#include "bridge.h"

namespace fw::detail {
namespace {

namespace fs = std::filesystem;

Result<fs::path> known_path(const char* path) {
  if (!path || !*path) return fw::fail("unknown path");
  return fs::path(path);
}

Result<fs::path> special(GUserDirectory directory) { return known_path(g_get_user_special_dir(directory)); }

Result<fs::path> below(Result<fs::path> base, const std::string& name) {
  if (!base) return base;
  return *base / name;
}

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

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string> kept;
  for (auto& part : split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
  if (out.empty()) return ".";
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts) {
  std::string path;
  for (auto it = parts.rbegin(); it != parts.rend() && (path.empty() || path.front() != '/'); ++it) {
    if (it->empty()) continue;
    path = path.empty() ? *it : *it + "/" + path;
  }
  if (path.empty() || path.front() != '/') {
    std::error_code error;
    const auto cwd = fs::current_path(error).string();
    path = path.empty() ? cwd : cwd + "/" + path;
  }
  std::string out = normalize(path);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(strip_trailing_slashes(path.substr(0, slash)));
}

std::string basename(std::string_view path, std::string_view ext) {
  path = strip_trailing_slashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!ext.empty() && base != ext && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  const std::string base = basename(path, "");
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

std::vector<std::string> path_list(const BridgeRequest& r) { return r.args.at("paths").get<std::vector<std::string>>(); }
std::string path_arg(const BridgeRequest& r) { return r.args.at("path").get<std::string>(); }

}  // namespace

void add_path_operations(OperationTable& table) {
  table["path|resolve_directory"] = [](BridgeRequest r) {
    auto dir = directory(r.app, r.args.at("directory").get<std::string>());
    if (!dir) return r.reply.fail(dir.error().one_line());
    r.reply.ok(dir->string());
  };
  table["path|resolve"] = [](BridgeRequest r) { r.reply.ok(resolve(path_list(r))); };
  table["path|normalize"] = [](BridgeRequest r) { r.reply.ok(normalize(path_arg(r))); };
  table["path|join"] = [](BridgeRequest r) { r.reply.ok(join(path_list(r))); };
  table["path|dirname"] = [](BridgeRequest r) { r.reply.ok(dirname(path_arg(r))); };
  table["path|extname"] = [](BridgeRequest r) { r.reply.ok(extname(path_arg(r))); };
  table["path|basename"] = [](BridgeRequest r) {
    r.reply.ok(basename(path_arg(r), r.args.value("ext", std::string())));
  };
  table["path|is_absolute"] = [](BridgeRequest r) {
    const auto path = path_arg(r);
    r.reply.ok(!path.empty() && path.front() == '/');
  };
}

}  // namespace fw::detail
