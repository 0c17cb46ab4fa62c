/*
 * Path operations on text only. Paths are split on '/' into non-empty parts, which normalize
 * rebuilds after dropping '.' and folding '..'. join and resolve assemble one string and hand it
 * to normalize. dirname, basename and extname work from the last '/' once trailing slashes are
 * stripped.
 */
#include "path_arithmetic.h"

#include <algorithm>

namespace fw::detail::path_arithmetic {
namespace {

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The loop runs once past the last '/', so a final part with no slash after it is kept; empty
  // parts from '//' or from either end are skipped, so /a//b/ gives a, b.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A lone '/' is kept, so the root survives.
std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string> kept;
  for (auto& part : split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A '..' cancels only a real name. In ../../x the leading '..' parts stay; in an absolute
      // path a '..' at the root is dropped.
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
  // An absolute result is at least '/'. A relative path that cancels out entirely, such as a/..,
  // leaves nothing and becomes '.'.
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

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path;
  // Walks from the right, prepending, and stops once the built path begins with '/': {"/a", "b",
  // "/c", "d"} builds d, then /c/d, and stops there.
  for (auto it = parts.rbegin(); it != parts.rend() && (path.empty() || path.front() != '/'); ++it) {
    if (it->empty()) continue;
    path = path.empty() ? *it : *it + "/" + path;
  }
  if (path.empty() || path.front() != '/') {
    path = path.empty() ? std::string(cwd) : std::string(cwd) + "/" + path;
  }
  std::string out = normalize(path);
  // normalize keeps a trailing slash; resolve drops it from anything but '/'.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // /a gives '/'; a//b has its last '/' at 2 and gives a once the slash left over is stripped.
  if (slash == 0) return "/";
  return std::string(strip_trailing_slashes(path.substr(0, slash)));
}

std::string basename(std::string_view path, std::string_view ext) {
  path = strip_trailing_slashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A name equal to the extension keeps it, so basename("/x/.js", ".js") stays .js.
  if (!ext.empty() && base != ext && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  const std::string base = basename(path, "");
  const auto dot = base.rfind('.');
  // The last dot counts, so a.b.c gives .c, and x. gives a lone '.'.
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace fw::detail::path_arithmetic
