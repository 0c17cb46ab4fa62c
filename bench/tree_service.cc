// A stand-in for the Kestovar service with three descendants (a test double:
// the reference service starts none by itself). The tree is
//
//   service ── worker-a ── worker-a1
//          └── worker-b
//
// so a sweep has to go both deep and wide. Only the service listens on
// --port; every process ends on SIGTERM (the default action) and appends
// "up ROLE PID" to BENCH_TREE_LOG once it runs. Each ends on its own after ten
// minutes should nobody end it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "listen_socket.h"

namespace {

int g_log = -1;

void up(const char* role) {
  const std::string line = std::string("up ") + role + " " + std::to_string(getpid()) + "\n";
  (void)!write(g_log, line.data(), line.size());
}

// Forks a process that runs as `role` and sleeps; `then` runs in it first.
template <class Then>
void spawn(const char* role, Then then) {
  if (fork() != 0) return;
  alarm(600);  // a forked child starts without its parent's alarm
  then();
  up(role);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  alarm(600);
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  const char* log = std::getenv("BENCH_TREE_LOG");
  g_log = open(log ? log : "/dev/null", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

  // The workers are started before the socket exists, so only the service holds it.
  spawn("worker-a", [] { spawn("worker-a1", [] {}); });
  spawn("worker-b", [] {});

  const int listener = test_support::listen_on_any_address(port);
  if (listener < 0) {
    std::perror("tree_service: listen");
    return 1;
  }
  up("service");
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) close(client);
  }
}
