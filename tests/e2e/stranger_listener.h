#pragma once
// Another program on the service's port (a test double for whoever takes it):
// it answers every request as a healthy service would, so a window that
// reached it would show it, and keeps the first line of each request with the
// time it came.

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
