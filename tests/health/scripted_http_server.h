#pragma once
// A real HTTP server on 127.0.0.1 for health-check tests. The test scripts how
// it treats each connection and reads back what each connection did.

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp forgets it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plimsar::test {

enum class Treatment {
  kAnswer,          // read the request, answer `status` with an empty body, close
  kHeadOnly,        // read the request, send a 200 head announcing a body that never comes
  kGarbage,         // read the request, send bytes that are not HTTP, close
  kCloseAtOnce,     // close the connection as soon as it is accepted
  kNeverAnswer,     // read the request and keep the connection open without a word
};

struct Step {
  Treatment treatment = Treatment::kAnswer;
  unsigned status = 200;
};

inline Step answer(unsigned status) { return {Treatment::kAnswer, status}; }
inline Step treat(Treatment treatment) { return {treatment, 0}; }

// What happened on one connection.
struct Visit {
  std::chrono::steady_clock::time_point accepted;
  std::string request_head;  // up to and including the blank line; empty if none came
  std::optional<std::chrono::steady_clock::time_point> client_closed;  // for kNeverAnswer and kHeadOnly
};

class ScriptedHttpServer {
 public:
  // The i-th connection gets script[i]; the last step also serves every later
  // connection. Port 0 lets the system choose.
  explicit ScriptedHttpServer(std::vector<Step> script, uint16_t port = 0);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::vector<Visit> visits() const;

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket, std::size_t index);
  void update(std::size_t index, auto&& change);

  std::vector<Step> script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Visit> visits_;
  std::thread thread_;
};

}  // namespace plimsar::test
