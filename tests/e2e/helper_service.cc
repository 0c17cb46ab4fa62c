// A stand-in for the Kestovar service in end-to-end tests (a test double: the
// faults below cannot be had from the reference service). The shell starts it
// with its fixed arguments; the test picks the behaviour through the
// environment, which the shell passes on:
//
//   HELPER_SERVICE_MODE  healthy        answer every request with 200
//                        never-healthy  never listen
//                        tree           healthy, with a child that has a child
//                        ignore-term    healthy, and ignore SIGTERM
//                        escapee        healthy, and leave a process outside
//                                       its tree that holds the listening socket
//                        exit-early     answer one health check, then exit 0
//   HELPER_SERVICE_LOG   file to append "up ROLE PID" and "term ROLE" to
//   HELPER_SERVICE_TAG   put in front of each ROLE
//
// On SIGTERM every process appends "term ROLE", passes SIGTERM on to its own
// child (a service ends its children when told to end) and exits.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "listen_socket.h"

namespace {

int g_log = -1;
char g_term_line[64];
std::size_t g_term_length = 0;
volatile pid_t g_child = 0;

void record(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(g_log, text.data(), text.size());
}

void on_term(int) {
  (void)!write(g_log, g_term_line, g_term_length);
  if (g_child > 0) kill(g_child, SIGTERM);
  _exit(0);
}

void handle_term() {
  struct sigaction action {};
  action.sa_handler = on_term;
  sigaction(SIGTERM, &action, nullptr);
}

void become(const char* role_name) {
  // HELPER_SERVICE_TAG tells two services that share one log apart.
  const char* tag = std::getenv("HELPER_SERVICE_TAG");
  const std::string role = std::string(tag ? tag : "") + role_name;
  // The term line is ready, and the handler in place, before anyone can know
  // this process is up: a SIGTERM after "up" is always recorded.
  g_term_length =
      static_cast<std::size_t>(std::snprintf(g_term_line, sizeof g_term_line, "term %s\n", role.c_str()));
  handle_term();
  record("up " + role + " " + std::to_string(getpid()));
}

[[noreturn]] void sleep_forever() {
  for (;;) pause();
}

// Forks a process that runs `role` and sleeps until told to end.
pid_t spawn_sleeper(const char* role, bool with_grandchild) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  become(role);
  if (with_grandchild) g_child = spawn_sleeper("grandchild", false);
  sleep_forever();
}

int listen_on(int port) {
  const int fd = test_support::listen_on_any_address(port);
  if (fd < 0) {
    std::perror("helper_service: listen");
    std::exit(3);
  }
  return fd;
}

void answer(int client) {
  const std::string request = test_support::read_request_head(client);
  const std::string body = "<!doctype html><title>helper service</title><p>helper service page</p>";
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)!write(client, response.data(), response.size());
  std::printf("served %s\n", request.substr(0, request.find('\r')).c_str());
  std::fflush(stdout);
  close(client);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  const char* mode_env = std::getenv("HELPER_SERVICE_MODE");
  const std::string mode = mode_env ? mode_env : "healthy";
  const char* log = std::getenv("HELPER_SERVICE_LOG");
  g_log = open(log ? log : "/dev/null", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  become("service");
  std::string args = "argv";
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  record(args);
  const char* browsers = std::getenv("PLAYWRIGHT_BROWSERS_PATH");
  record(std::string("browsers ") + (browsers ? browsers : "(unset)"));
  std::printf("helper service up in mode %s\n", mode.c_str());
  std::fflush(stdout);

  if (mode == "never-healthy") sleep_forever();
  if (mode == "ignore-term") signal(SIGTERM, SIG_IGN);
  const int listener = listen_on(port);
  if (mode == "tree") g_child = spawn_sleeper("child", true);
  if (mode == "escapee") {
    // The middle process exits at once, so the escapee leaves the service's
    // tree while keeping the listening socket open.
    const pid_t middle = fork();
    if (middle == 0) {
      if (fork() == 0) {
        fcntl(listener, F_SETFD, 0);
        g_child = 0;
        become("escapee");
        sleep_forever();
      }
      _exit(0);
    }
    waitpid(middle, nullptr, 0);
  }
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    if (mode == "exit-early") {
      usleep(300 * 1000);
      record("exited service");
      return 0;
    }
  }
}
