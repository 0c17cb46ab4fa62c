/*
 * Maps a request to a Reply: only the health path and the root path exist, and each answers GET
 * only.
 */
#include "routes.h"

#include <nlohmann/json.hpp>

#include "index_page.h"
#include "service_contract.h"
#include "service_texts.h"

namespace kestovar {

Reply route(std::string_view method, std::string_view target, const std::filesystem::path& output_dir) {
  // The query string is dropped before matching, and an unknown path gets 404 before the method is
  // looked at.
  const std::string_view path = target.substr(0, target.find('?'));
  const bool health = path == service_contract::kHealthPath;
  const bool root = path == text::kRootPath;
  if (!health && !root) return {.status = 404, .content_type = "text/plain; charset=utf-8", .body = "Not Found\n"};
  if (method != "GET") {
    return {.status = 405, .content_type = "text/plain; charset=utf-8", .body = "Method Not Allowed\n"};
  }
  if (health) {
    const nlohmann::json body = {{"status", text::kHealthBodyStatus}};
    return {.status = 200, .content_type = "application/json", .body = body.dump()};
  }
  return {.status = 200, .content_type = "text/html; charset=utf-8", .body = render_index_page(output_dir)};
}

}  // namespace kestovar
