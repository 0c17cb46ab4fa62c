/*
 * Serves HTTP on loopback from its own thread, treating each connection as a script says. The
 * constructor binds and listens, spawns accept_loop on io_ and then starts the thread that runs
 * io_; accept_loop records a Visit for each accepted socket and spawns serve, which picks its step
 * by connection index, reads the request head, answers by treatment and, for treatments that keep
 * the connection open, waits for the client to close. visits_ is shared between the io thread and
 * the test's thread, so each access holds mutex_.
 */
#include "scripted_http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>

namespace plimsar::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

tcp::endpoint loopback(uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

// Reads and drops whatever comes until the peer closes the connection.
asio::awaitable<void> wait_for_close(tcp::socket& socket) {
  // Reads until any error, end of stream included; redirect_error puts the failure in ec instead
  // of throwing.
  char sink[256];
  boost::system::error_code ec;
  while (!ec) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

// The port is read back from the bound socket, so port 0 resolves to the one the system chose. The
// thread starts last, after accept_loop is queued, so io_.run() has work and does not return at
// once.
ScriptedHttpServer::ScriptedHttpServer(std::vector<Step> script, uint16_t port)
    : script_(std::move(script)), acceptor_(io_) {
  if (script_.empty()) throw std::invalid_argument("a script needs at least one step");
  const tcp::endpoint endpoint = loopback(port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

// Stopping io_ abandons pending accepts and reads; join waits for the thread before any member is
// destroyed.
ScriptedHttpServer::~ScriptedHttpServer() {
  io_.stop();
  thread_.join();
}

std::vector<Visit> ScriptedHttpServer::visits() const {
  std::lock_guard lock(mutex_);
  return visits_;
}

// Takes an index rather than a reference because a push_back in accept_loop may move visits_'s
// storage.
void ScriptedHttpServer::update(std::size_t index, auto&& change) {
  std::lock_guard lock(mutex_);
  change(visits_[index]);
}

asio::awaitable<void> ScriptedHttpServer::accept_loop() {
  while (true) {
    tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      index = visits_.size();
      // The Visit is appended under the lock before serve starts, so index i stays valid for that
      // connection and it receives step i.
      visits_.push_back(Visit{.accepted = Clock::now(), .request_head = {}, .client_closed = std::nullopt});
    }
    asio::co_spawn(io_, serve(std::move(socket), index), asio::detached);
  }
}

asio::awaitable<void> ScriptedHttpServer::serve(tcp::socket socket, std::size_t index) {
  // Later connections reuse the last step: with a two-step script, connection 5 gets script_[1].
  // The constructor guarantees at least one step, so size() - 1 cannot wrap.
  const Step step = script_[std::min(index, script_.size() - 1)];
  if (step.treatment == Treatment::kCloseAtOnce) co_return;  // the socket closes with this frame

  boost::system::error_code ec;
  std::string head;
  // head_size counts through the blank line, but the buffer may already hold more bytes, so substr
  // keeps only the head; if the client closes first, no head is recorded.
  const std::size_t head_size = co_await asio::async_read_until(
      socket, asio::dynamic_buffer(head), "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  update(index, [&](Visit& visit) { visit.request_head = head.substr(0, head_size); });

  std::string reply;
  switch (step.treatment) {
    case Treatment::kAnswer:
      reply = "HTTP/1.1 " + std::to_string(step.status) +
              " Scripted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      break;
    case Treatment::kHeadOnly:
      reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\n";
      break;
    case Treatment::kGarbage:
      reply = "this is not HTTP\r\n\r\n";
      break;
    case Treatment::kCloseAtOnce:
    case Treatment::kNeverAnswer:
      break;
  }
  // A failed write is not reported; the connection simply ends.
  if (!reply.empty()) co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));

  if (step.treatment == Treatment::kNeverAnswer || step.treatment == Treatment::kHeadOnly) {
    co_await wait_for_close(socket);
    update(index, [](Visit& visit) { visit.client_closed = Clock::now(); });
  }
}

}  // namespace plimsar::test
