// A plain socket, as the stand-in services use: the tests' one client needs
// no HTTP library, and Beast's headers cost more to compile than all of this.

#include "http_get.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace plimsar::test {
namespace {

using Clock = std::chrono::steady_clock;

// Every transport failure in this file ends here as a std::system_error carrying that errno value,
// prefixed "http request: " so a failing test names the step.
[[noreturn]] void fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), "http request: " + what);
}

// Waits until `fd` is ready for `events`, or throws once `deadline` passed.
void await(int fd, short events, Clock::time_point deadline, const char* what) {
  // The time left is recomputed from the one deadline each round, so a poll cut short by EINTR
  // resumes with only what remains. For example, a 10 s limit with 7 s gone polls for 3 s. Under
  // one millisecond left truncates to 0 and counts as timed out.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) fail(std::string("timed out while ") + what, ETIMEDOUT);
    pollfd waiting{fd, events, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left));
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) fail(what, errno);
  }
}

// The socket is nonblocking, so connect, send and recv never block and every wait passes through
// await with the shared deadline. The destructor closes the descriptor on every path, including
// throws.
struct Socket {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  Socket() {
    if (fd < 0) fail("socket", errno);
  }
  ~Socket() { close(fd); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

void connect_to(const Socket& socket, uint16_t port, Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback, connect may finish at once. EINPROGRESS means it carries on in the background,
  // POLLOUT marks its end, and SO_ERROR then tells success (0) from failure, such as ECONNREFUSED
  // from a port nobody listens on.
  if (connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
  if (errno != EINPROGRESS) fail("connect to 127.0.0.1:" + std::to_string(port), errno);
  await(socket.fd, POLLOUT, deadline, "connecting");
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) fail("connect to 127.0.0.1:" + std::to_string(port), error);
}

void send_all(const Socket& socket, const std::string& bytes, Clock::time_point deadline) {
  // send may take only part of the bytes, or report EAGAIN on a full buffer. The loop waits again
  // and resumes from the offset until every byte is out.
  for (std::size_t sent = 0; sent < bytes.size();) {
    await(socket.fd, POLLOUT, deadline, "sending");
    const ssize_t n = send(socket.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) fail("send", errno);
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
}

// Everything the server sends until it closes the connection.
std::string receive_all(const Socket& socket, Clock::time_point deadline) {
  // recv returning 0 is the server's close, the only normal end here. Since the request asks for
  // "Connection: close", everything read before it is the whole answer.
  std::string received;
  char buffer[16384];
  for (;;) {
    await(socket.fd, POLLIN, deadline, "waiting for the answer");
    const ssize_t n = recv(socket.fd, buffer, sizeof buffer, 0);
    if (n == 0) return received;
    if (n < 0 && errno != EAGAIN && errno != EINTR) fail("receive", errno);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string lower(std::string text) {
  // Lowercases ASCII letters only, without depending on the locale, so header names and the
  // transfer-encoding value compare the same whatever their case.
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The body of a chunked answer, its chunks joined.
std::string unchunk(std::string_view chunked) {
  // Each chunk is a hex size line, CRLF, that many bytes and CRLF. For example,
  // "5\r\nhello\r\n0\r\n\r\n" appends "hello", then returns at size 0. Anything after the last
  // chunk is ignored.
  std::string body;
  for (;;) {
    const auto line_end = chunked.find("\r\n");
    if (line_end == std::string_view::npos) throw std::runtime_error("http request: a chunk's size line is cut");
    const std::size_t size = std::stoul(std::string(chunked.substr(0, line_end)), nullptr, 16);
    if (size == 0) return body;
    if (chunked.size() < line_end + 2 + size) throw std::runtime_error("http request: a chunk is cut");
    body.append(chunked.substr(line_end + 2, size));
    chunked.remove_prefix(line_end + 2 + size + 2);
  }
}

HttpReply parse(const std::string& answer) {
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos || !answer.starts_with("HTTP/1.")) {
    throw std::runtime_error("http request: not an HTTP answer: " + answer.substr(0, 80));
  }
  HttpReply reply;
  // The status is the three characters after the first space: "HTTP/1.1 204 No Content" gives 204.
  reply.status = static_cast<unsigned>(std::stoul(answer.substr(answer.find(' ') + 1, 3)));
  bool chunked = false;
  std::optional<std::size_t> length;
  // Header lines run from after the status line up to the blank line. Lines without a colon are
  // skipped, and a repeated header keeps its last value.
  for (std::size_t at = answer.find("\r\n") + 2; at < head_end;) {
    const auto end = answer.find("\r\n", at);
    const std::string line = answer.substr(at, end - at);
    at = end + 2;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    // Only the leading spaces after the colon are dropped from the value.
    const auto value_start = line.find_first_not_of(' ', colon + 1);
    const std::string value = value_start == std::string::npos ? std::string() : line.substr(value_start);
    if (name == "content-type") reply.content_type = value;
    if (name == "cache-control") reply.cache_control = value;
    if (name == "content-length") length = std::stoul(value);
    if (name == "transfer-encoding") chunked = lower(value).find("chunked") != std::string::npos;
  }
  const std::string_view rest = std::string_view(answer).substr(head_end + 4);
  // Chunked encoding wins over Content-Length. Without either, the body is whatever arrived before
  // the close.
  if (chunked) {
    reply.body = unchunk(rest);
  } else if (length) {
    if (rest.size() < *length) throw std::runtime_error("http request: the body is shorter than its length");
    reply.body = std::string(rest.substr(0, *length));
  } else {
    reply.body = std::string(rest);
  }
  return reply;
}

}  // namespace

HttpReply http_request(uint16_t port, std::string_view method, std::string_view target,
                       std::chrono::milliseconds limit) {
  // This single deadline bounds connecting, sending and receiving together, so `limit` is the
  // whole request's budget, not a per-step one.
  const auto deadline = Clock::now() + limit;
  const Socket socket;
  connect_to(socket, port, deadline);
  send_all(socket,
           std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nConnection: close\r\n\r\n",
           deadline);
  return parse(receive_all(socket, deadline));
}

}  // namespace plimsar::test
