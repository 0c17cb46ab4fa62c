#pragma once
// Another program on the service's port (a test double for whoever takes it):
// it answers every request as a healthy service would, so a window that
// reached it would show it, and keeps the first line of each request with the
// time it came.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "listen_socket.h"

namespace e2e {

// A socket listening on 127.0.0.1:`port`, as another program would bind it
// where the window connects; -1 when it cannot be had.
inline int listen_on_loopback(uint16_t port, bool reuse_address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = reuse_address ? 1 : 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class StrangerListener {
 public:
  // Takes over `listening_fd`, a socket already listening (or -1).
  explicit StrangerListener(int listening_fd) : fd_(listening_fd) {
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~StrangerListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  StrangerListener(const StrangerListener&) = delete;
  StrangerListener& operator=(const StrangerListener&) = delete;

  explicit operator bool() const { return fd_ >= 0; }

  // "<first line> (at <ms> ms)" for each connection, in order; a connection
  // on which nothing arrived shows as " (at <ms> ms)".
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const std::string head = test_support::read_request_head(client);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head.substr(0, head.find('\r')) + " (at " +
                            std::to_string(test_support::monotonic_ns() / 1000000) + " ms)");
      }
      const std::string body = "<!doctype html><title>stranger</title><p>not the service</p>";
      const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      // A client that left early must not end the test with SIGPIPE.
      (void)!::send(client, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace e2e
