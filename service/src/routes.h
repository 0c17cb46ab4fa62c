#pragma once
// Which answer each request gets, independent of how it travels.

#include <filesystem>
#include <string>
#include <string_view>

namespace kestovar {

struct Reply {
  unsigned status = 200;
  std::string content_type;
  std::string body;
};

// GET /api/healthz: 200 with {"status":"ok"}; GET /: the index page; other
// methods on those two paths: 405; any other path: 404. A query is ignored.
Reply route(std::string_view method, std::string_view target, const std::filesystem::path& output_dir);

}  // namespace kestovar
