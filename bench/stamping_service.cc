// A stand-in for the Kestovar service (a test double: the reference service
// cannot say when it answered what). It takes the shell's arguments, answers
// its health check with 503 until a chosen moment and 200 after it, serves a
// small page at "/", and writes CLOCK_MONOTONIC stamps of what matters:
//
//   BENCH_READY_DELAY_MS  how long after its start it turns ready (default 0)
//   BENCH_STAMP_LOG       file to append the stamps to, one per line:
//                           "ready NS"       the moment it turned ready
//                           "attempt NS"     each request for /api/healthz, read
//                           "health-2xx NS"  its first 200 to /api/healthz, sent
//                           "root NS"        the first GET / read in full
//
// It ends on SIGTERM, and on its own after ten minutes should nobody end it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "bench_support.h"

#include "listen_socket.h"

namespace {

int g_log = -1;
std::mutex g_log_mutex;
int64_t g_ready_ns = 0;
std::atomic<bool> g_health_stamped{false}, g_root_stamped{false};

void stamp(const char* what, int64_t at) {
  const std::string line = std::string(what) + " " + std::to_string(at) + "\n";
  std::lock_guard lock(g_log_mutex);
  (void)!write(g_log, line.data(), line.size());
}

void reply(int client, const char* status, const std::string& body) {
  const std::string response = std::string("HTTP/1.1 ") + status +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)!write(client, response.data(), response.size());
}

// One connection, one request. A connection that never sends a request (a
// browser may open one ahead of time) only holds its own thread.
void serve(int client) {
  const std::string request = test_support::read_request_head(client);
  const int64_t arrived = bench::now_ns();
  const std::string line = request.substr(0, request.find('\r'));
  if (line.starts_with("GET /api/healthz ")) {
    stamp("attempt", arrived);
    if (bench::now_ns() < g_ready_ns) {
      reply(client, "503 Service Unavailable", "warming up");
    } else {
      reply(client, "200 OK", "ok");
      if (!g_health_stamped.exchange(true)) stamp("health-2xx", bench::now_ns());
    }
  } else if (line.starts_with("GET / ")) {
    if (!g_root_stamped.exchange(true)) stamp("root", arrived);
    reply(client, "200 OK",
          "<!doctype html><title>stand-in service</title>"
          "<body style=\"background:#0f172a;color:#e2e8f0\"><h1>stand-in service</h1></body>");
  } else if (!line.empty()) {
    reply(client, "404 Not Found", "not here");
  }
  close(client);
}

}  // namespace

int main(int argc, char** argv) {
  alarm(600);
  const int64_t started = bench::now_ns();
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  const char* delay = std::getenv("BENCH_READY_DELAY_MS");
  g_ready_ns = started + static_cast<int64_t>(delay ? std::atoll(delay) : 0) * 1'000'000;
  const char* log = std::getenv("BENCH_STAMP_LOG");
  g_log = open(log ? log : "/dev/null", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  stamp("ready", g_ready_ns);

  const int listener = test_support::listen_on_any_address(port, 64);
  if (listener < 0) {
    std::perror("stamping_service: listen");
    return 1;
  }
  std::printf("stamping service listening on %d\n", port);
  std::fflush(stdout);
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) std::thread(serve, client).detach();
  }
}
