#include "http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "host_check.h"
#include "peer_check.h"

namespace kestovar {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

// How long a client may take to send a whole request, counted from the
// connection or the previous answer: a client that opens connections and never
// finishes a request holds each one only this long.
constexpr auto kRequestDeadline = 10s;
// How long a client may take to take the answer.
constexpr auto kReplyDeadline = 30s;
// Requests carry no body that this service needs.
constexpr std::uint64_t kBodyLimit = 64 * 1024;
constexpr unsigned kForbidden = 403;
constexpr unsigned kMisdirectedRequest = 421;
// Breathing room after a failed accept (for example too many open files), so
// that the loop does not spin while the condition lasts.
constexpr auto kAcceptRetryDelay = 100ms;

void log_request(std::string_view method, std::string_view target, unsigned status) {
  std::string line;
  line.append(method).append(" ").append(target).append(" ").append(std::to_string(status)).append("\n");
  std::cout << line << std::flush;
}

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Router> router) {
  beast::error_code ec;
  // Decided once, before anything else: a peer we cannot name is not ours.
  const auto peer = socket.remote_endpoint(ec);
  const bool local_peer = !ec && is_loopback_peer(peer.address());
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  while (true) {
    stream.expires_after(kRequestDeadline);
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    // End of stream, deadline, malformed or oversized request: nothing to answer.
    if (ec) break;

    const auto& request = parser.get();
    const std::string_view method(request.method_string().data(), request.method_string().size());
    const std::string_view target(request.target().data(), request.target().size());
    const auto host = request[http::field::host];
    Reply reply;
    if (!local_peer) {
      // Another machine on the network gets no content, whatever it asks for.
      reply = Reply{.status = kForbidden, .content_type = {}, .body = {}};
    } else if (!is_address_or_localhost_host(std::string_view(host.data(), host.size()))) {
      // A request for a name that is not ours came through a name someone
      // else controls: it gets no content either.
      reply = Reply{.status = kMisdirectedRequest, .content_type = {}, .body = {}};
    } else {
      reply = (*router)(method, target);
    }

    http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
    if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(reply.body);
    response.prepare_payload();
    log_request(method, target, reply.status);

    stream.expires_after(kReplyDeadline);
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !response.keep_alive()) break;
  }
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace

asio::awaitable<void> accept_connections(asio::ip::tcp::acceptor& acceptor, Router router) {
  const auto shared_router = std::make_shared<const Router>(std::move(router));
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer retry_timer(executor);
  while (acceptor.is_open()) {
    beast::error_code ec;
    asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) break;  // the acceptor was closed
    if (ec) {
      retry_timer.expires_after(kAcceptRetryDelay);
      co_await retry_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    asio::co_spawn(executor, serve_connection(std::move(socket), shared_router), asio::detached);
  }
}

}  // namespace kestovar
