#include "kestovar_sidecar/healthcheck.h"

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp forgets it.

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <string>

#include "kestovar_sidecar/forward.h"
#include "kestovar_sidecar/launch_params.h"
#include "texts.h"

namespace plimsar {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

// One client per check, used for every attempt. Each attempt opens its own
// connection and closes it afterwards: a service that is still starting may
// accept and then drop connections, and a fresh one leaves nothing to go stale.
class HealthClient {
 public:
  static fw::Result<HealthClient> create(uint16_t port, Clock::duration request_limit) {
    // A limit of zero or less would end every request before it starts, and
    // the check could never succeed.
    if (request_limit <= Clock::duration::zero()) return fw::fail(std::string(text::kHealthRequestLimitInvalid));
    return HealthClient(port, request_limit);
  }

  // True when the service answered with a 2xx status within the request
  // limit. Every failure to get that answer is just `false`; only a refusal
  // of `may_connect` is an error.
  asio::awaitable<fw::Result<bool>> answers_success(const ListenerCheck& may_connect) const {
    // Asked before connecting, and again before the request goes out: a
    // listener that is not the service's gets no request, and a connection to
    // one that appeared in between carries nothing.
    if (auto allowed = may_connect ? may_connect() : fw::Status{}; !allowed) co_return fw::fail(allowed.error());
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    // One deadline for connecting, sending and reading the response head.
    stream.expires_after(request_limit_);

    beast::error_code ec;
    co_await stream.async_connect(endpoint_, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    if (auto allowed = may_connect ? may_connect() : fw::Status{}; !allowed) co_return fw::fail(allowed.error());

    http::request<http::empty_body> request;
    request.method(http::verb::get);
    request.target(beast::string_view(text::kHealthPath.data(), text::kHealthPath.size()));
    request.version(11);
    request.set(http::field::host, host_);
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;

    // Only the head is read; the body, if any, is left unread.
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;

    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    stream.close();
    const unsigned status = parser.get().result_int();
    co_return status >= 200 && status <= 299;
  }

 private:
  HealthClient(uint16_t port, Clock::duration request_limit)
      : endpoint_(asio::ip::address_v4::loopback(), port),
        host_(endpoint_.address().to_string() + ":" + std::to_string(port)),
        request_limit_(request_limit) {}

  asio::ip::tcp::endpoint endpoint_;
  std::string host_;  // "127.0.0.1:<port>", as any client sends it
  Clock::duration request_limit_;
};

}  // namespace

fw::Task<fw::Status> wait_for_healthcheck(uint16_t port) {
  co_return co_await wait_for_healthcheck(port, kHealthcheckLimits);
}

namespace {

// How often the pause looks whether the service has ended. The pause's timer
// belongs to the check's strand, so the end is looked for, not signalled.
constexpr Clock::duration kEndCheckInterval = std::chrono::milliseconds(50);

fw::Error ended_before_ready(const fw::Terminated& end) {
  return fw::Error(std::string(text::kEndedBeforeReady) + end_text(end));
}

fw::Task<fw::Status> check_until_ready(uint16_t port, HealthcheckLimits limits, std::shared_ptr<const ServiceEnd> end,
                                       ListenerCheck may_connect) {
  const auto ended = [&]() -> std::optional<fw::Terminated> {
    if (!end) return std::nullopt;
    return end->get();
  };
  auto client = HealthClient::create(port, limits.request);
  if (!client) co_return fw::fail(std::move(client.error()).context(std::string(text::kHealthClientFailed)));

  const std::string url = health_url(port);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const Clock::time_point start = Clock::now();

  while (true) {
    // Tested before every attempt, never during one: an attempt still starts
    // when exactly the overall limit has passed.
    if (Clock::now() - start > limits.overall) co_return fw::fail(std::string(text::kHealthTimeout) + url);

    const auto answered = co_await client->answers_success(may_connect);
    // Whatever answered, a service that has ended is not ready: the port may
    // have been taken by another program since.
    if (const auto gone = ended()) co_return fw::fail(ended_before_ready(*gone));
    if (!answered) co_return fw::fail(answered.error());
    if (*answered) co_return fw::Status{};

    const Clock::time_point resume = Clock::now() + limits.pause;
    for (Clock::time_point now = Clock::now(); now < resume; now = Clock::now()) {
      pause.expires_after(end ? std::min(resume - now, kEndCheckInterval) : resume - now);
      co_await pause.async_wait(asio::use_awaitable);
      if (const auto gone = ended()) co_return fw::fail(ended_before_ready(*gone));
    }
  }
}

}  // namespace

fw::Task<fw::Status> wait_for_healthcheck(uint16_t port, HealthcheckLimits limits,
                                          std::shared_ptr<const ServiceEnd> end, ListenerCheck may_connect) {
  // On a strand of its own: a request's deadline fires on the executor of its
  // stream, and on the runtime's many threads it would close the socket while
  // another thread completes the read.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, check_until_ready(port, limits, std::move(end), std::move(may_connect)), asio::use_awaitable);
}

}  // namespace plimsar
