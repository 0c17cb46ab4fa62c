#include "http_get.h"

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp forgets it.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace plimsar::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string field(const http::response<http::string_body>& response, http::field name) {
  const auto value = response[name];
  return std::string(value.data(), value.size());
}

asio::awaitable<HttpReply> fetch(uint16_t port, std::string method, std::string target,
                                 std::chrono::milliseconds limit) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(limit);
  co_await stream.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);

  http::request<http::empty_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.keep_alive(false);
  co_await http::async_write(stream, request, asio::use_awaitable);

  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  co_await http::async_read(stream, buffer, response, asio::use_awaitable);
  co_return HttpReply{.status = response.result_int(),
                      .content_type = field(response, http::field::content_type),
                      .cache_control = field(response, http::field::cache_control),
                      .body = std::move(response.body())};
}

}  // namespace

HttpReply http_request(uint16_t port, std::string_view method, std::string_view target,
                       std::chrono::milliseconds limit) {
  asio::io_context io;
  auto reply = asio::co_spawn(io, fetch(port, std::string(method), std::string(target), limit), asio::use_future);
  io.run();
  return reply.get();
}

}  // namespace plimsar::test
