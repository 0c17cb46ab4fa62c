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
//                        exit-at-start  exit with status 1 before listening
//                        crash-at-start die of SIGSEGV before listening
//                        flood-lines    healthy, and write "line N" lines as
//                                       fast as it can for FLOOD_SECONDS (10),
//                                       then "flood done N"
//                        flood-endless  healthy, and write one line with no
//                                       line feed for FLOOD_SECONDS
//                        flood-invalid  like flood-lines, each line with bytes
//                                       that are not UTF-8
//                        setsid-escapee healthy, with a descendant that left
//                                       the tree (setsid, fork, parent exits)
//                        stubborn-child healthy, with a child that ignores SIGTERM
//                        keep-children  healthy, with a child; on SIGTERM the
//                                       service exits without passing it on
//                        many-children  healthy, with 300 children that sleep
//                                       ("child0" to "child299")
//                        escape-*       healthy, with a descendant that tries to
//                                       leave the family (family_escapes.cc)
//                        pinging        healthy, and its page asks for /ping
//                                       every 50 ms for as long as it is shown
//                        first-MODE     MODE at the first start of the
//                                       installation, healthy at every later
//                                       one (a start that failed once)
//   HELPER_SERVICE_LOG   file to append "up ROLE PID" and "term ROLE" to
//   HELPER_SERVICE_TAG   put in front of each ROLE
//   HELPER_SERVICE_FLOOD_SECONDS  how long the floods last
//
// On SIGTERM every process appends "term ROLE", passes SIGTERM on to its own
// child (a service ends its children when told to end) and exits.

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "family_escapes.h"
#include "listen_socket.h"

namespace helper {

int g_log = -1;
char g_term_line[64];
std::size_t g_term_length = 0;
volatile pid_t g_child = 0;

void record(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(g_log, text.data(), text.size());
}

bool g_pass_term_on = true;

void on_term(int) {
  (void)!write(g_log, g_term_line, g_term_length);
  if (g_child > 0 && g_pass_term_on) kill(g_child, SIGTERM);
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
  record("up " + role + " " + std::to_string(own_pid()));
}

pid_t own_pid() {
  // As /proc shows it, which is how the test sees the process: in a PID
  // namespace of its own, getpid() would give the id inside.
  char link[32] = {};
  if (readlink("/proc/self", link, sizeof link - 1) > 0) return static_cast<pid_t>(std::atoi(link));
  return getpid();
}

[[noreturn]] void sleep_forever() {
  for (;;) pause();
}

}  // namespace helper

namespace {

using namespace helper;

// Forks a process that runs `role` and sleeps until told to end.
pid_t spawn_sleeper(const char* role, bool with_grandchild) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  become(role);
  if (with_grandchild) g_child = spawn_sleeper("grandchild", false);
  sleep_forever();
}

// Writes to standard output as fast as the pipe takes it, for `seconds`.
void flood(const std::string& mode, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  unsigned long count = 0;
  if (mode == "flood-endless") {
    const std::string chunk(64 * 1024, 'x');
    while (elapsed() < seconds) (void)!write(1, chunk.data(), chunk.size());
    (void)!write(1, "\n", 1);
    return;
  }
  const std::string invalid = mode == "flood-invalid" ? " \xff\xfe\xc3(" : "";
  // Each write at most PIPE_BUF bytes: a pipe takes that much in one piece,
  // so a line the main thread writes ("served ...") never lands inside one.
  std::string batch, line;
  while (elapsed() < seconds) {
    batch.clear();
    for (;;) {
      if (line.empty()) line = "line " + std::to_string(++count) + invalid + "\n";
      if (batch.size() + line.size() > PIPE_BUF) break;
      batch += line;
      line.clear();
    }
    (void)!write(1, batch.data(), batch.size());
  }
  if (!line.empty()) (void)!write(1, line.data(), line.size());
  const std::string done = "flood done " + std::to_string(count) + "\n";
  (void)!write(1, done.data(), done.size());
}

// A descendant that leaves the service's process group and session, and whose
// parent then exits: no tree walk from the service reaches it.
void start_setsid_escapee() {
  const pid_t middle = fork();
  if (middle == 0) {
    setsid();
    if (fork() == 0) {
      g_child = 0;
      become("escapee");
      sleep_forever();
    }
    _exit(0);
  }
  waitpid(middle, nullptr, 0);
}

int listen_on(int port) {
  const int fd = test_support::listen_on_any_address(port);
  if (fd < 0) {
    std::perror("helper_service: listen");
    std::exit(3);
  }
  return fd;
}

void answer(int client, const std::string& mode) {
  const std::string request = test_support::read_request_head(client);
  const std::string script =
      mode == "pinging" ? "<script>setInterval(() => fetch('/ping').catch(() => {}), 50);</script>" : "";
  const std::string body = "<!doctype html><title>helper service</title><p>helper service page</p>" + script;
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)!write(client, response.data(), response.size());
  std::printf("served %s\n", request.substr(0, request.find('\r')).c_str());
  std::fflush(stdout);
  close(client);
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  if (argc >= 2 && std::strcmp(argv[1], kDescendantArg) == 0) return run_descendant(argc, argv);
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  const char* mode_env = std::getenv("HELPER_SERVICE_MODE");
  std::string mode = mode_env ? mode_env : "healthy";
  const char* log = std::getenv("HELPER_SERVICE_LOG");
  if (mode.starts_with("first-")) {
    // The first start is the one that makes the marker beside the log.
    const int first = open((std::string(log ? log : "/tmp/helper-service") + ".first").c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    mode = first >= 0 ? mode.substr(std::strlen("first-")) : "healthy";
    if (first >= 0) close(first);
  }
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
  if (mode == "exit-at-start") return 1;
  if (mode == "crash-at-start") {
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  if (mode == "ignore-term") signal(SIGTERM, SIG_IGN);
  const int listener = listen_on(port);
  if (mode == "tree") g_child = spawn_sleeper("child", true);
  if (mode == "setsid-escapee") start_setsid_escapee();
  if (mode == "stubborn-child") {
    g_child = fork();
    if (g_child == 0) {
      become("child");
      signal(SIGTERM, SIG_IGN);
      sleep_forever();
    }
  }
  if (mode.starts_with("escape-")) start_family_escape(mode, argv, envp);
  if (mode == "many-children") {
    for (int i = 0; i < 300; ++i) spawn_sleeper(("child" + std::to_string(i)).c_str(), false);
  }
  if (mode == "keep-children") {
    g_pass_term_on = false;
    g_child = spawn_sleeper("child", false);
  }
  if (mode.starts_with("flood-")) {
    const char* seconds = std::getenv("HELPER_SERVICE_FLOOD_SECONDS");
    std::thread([mode, seconds = seconds ? std::atof(seconds) : 10.0] { flood(mode, seconds); }).detach();
  }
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
    answer(client, mode);
    if (mode == "exit-early") {
      usleep(300 * 1000);
      record("exited service");
      return 0;
    }
  }
}
