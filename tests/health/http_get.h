#pragma once
// A plain HTTP/1.1 request to 127.0.0.1 for tests, over a fresh connection,
// with a time limit so that a silent server fails the test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace plimsar::test {

struct HttpReply {
  unsigned status = 0;
  std::string content_type;
  std::string cache_control;
  std::string body;
};

// Throws std::system_error on transport failures and on timeout, and
// std::runtime_error on an answer that is not HTTP.
HttpReply http_request(uint16_t port, std::string_view method, std::string_view target,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

inline HttpReply http_get(uint16_t port, std::string_view target) { return http_request(port, "GET", target); }

}  // namespace plimsar::test
