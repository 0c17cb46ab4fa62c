#pragma once
// The listening socket of the stand-in services used by tests and benchmarks:
// TCP on every IPv4 address, as the shell asks its service to listen.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace test_support {

// A listening socket on 0.0.0.0:`port` (0: any free port), or -1.
inline int listen_on_any_address(int port, int backlog = 16) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
    return -1;
  }
  return fd;
}

}  // namespace test_support
