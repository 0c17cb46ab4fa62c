// A small program whose behaviour the process tests choose, to build real
// process trees that report when and from whom they were signalled.
//
//   tree LOG SHAPE [ARG..] become the tree SHAPE, for example "A(B1(C),B2)": each
//                        process forks its children in order, appends
//                        "up NAME PID" to LOG when ready, and on SIGTERM
//                        appends "term NAME SENDER_PID" and exits. The root
//                        leads a new process group so tests can kill it all.
//                        A name ending in '!' marks a process that reports
//                        SIGTERM but keeps running (the '!' is not logged).
//                        Further arguments are ignored; they only show up on
//                        the command line.
//   service LOG PORT SHAPE
//                        a stand-in service: become the tree SHAPE as above,
//                        whose root then listens on PORT on every address
//                        (after forking, so only it holds the socket) and
//                        closes every connection it accepts. Every process
//                        ends on its own after ten minutes should nobody end it.
//   listen LOG NAME      listen on a free TCP port on 127.0.0.1, append
//                        "up NAME PID PORT", and on SIGTERM behave as above.
//   listen-as LOG NAME PORT UID
//                        listen on [::1]:PORT only (IPv6 alone, so 127.0.0.1
//                        and the same port stay free), then run as user and
//                        group UID with no other groups, and report as above.
//                        Needs root.
//   orphan PROGRAM ARG.. start PROGRAM (by the path given) in a child and exit
//                        at once, so the child is adopted by pid 1 (or by the
//                        nearest child subreaper, if there is one).
//   parent PROGRAM ARG.. start PROGRAM in a child and stay alive as its parent.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "listen_socket.h"

namespace {

int g_log = -1;
char g_term_prefix[256];  // "term NAME ", prepared before the handler can run
std::size_t g_term_prefix_length = 0;
bool g_survive_term = false;

void on_term(int, siginfo_t* info, void*) {
  char line[300];
  std::memcpy(line, g_term_prefix, g_term_prefix_length);
  std::size_t n = g_term_prefix_length;
  char digits[16];
  std::size_t d = 0;
  auto sender = static_cast<unsigned>(info->si_pid);
  do {
    digits[d++] = static_cast<char>('0' + sender % 10);
    sender /= 10;
  } while (sender != 0);
  while (d > 0) line[n++] = digits[--d];
  line[n++] = '\n';
  (void)!write(g_log, line, n);
  if (!g_survive_term) _exit(0);
}

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(2);
}

void open_log(const char* path) {
  g_log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (g_log < 0) die("open log");
}

// One write per line, so lines from many processes never interleave.
void log_line(const std::string& line) { (void)!write(g_log, line.data(), line.size()); }

void become(std::string_view name) {
  const std::string prefix = "term " + std::string(name) + " ";
  if (prefix.size() >= sizeof g_term_prefix) die("name too long");
  std::memcpy(g_term_prefix, prefix.data(), prefix.size());
  g_term_prefix_length = prefix.size();
  struct sigaction action {};
  action.sa_sigaction = on_term;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

[[noreturn]] void wait_forever() {
  for (;;) pause();
}

// SHAPE := NAME [ "(" SHAPE { "," SHAPE } ")" ]
struct Node {
  std::string name;
  bool survives_term = false;
  std::vector<Node> children;
};

Node parse(std::string_view& shape) {
  Node node;
  while (!shape.empty() && shape.front() != '(' && shape.front() != ',' && shape.front() != ')') {
    node.name += shape.front();
    shape.remove_prefix(1);
  }
  if (node.name.ends_with('!')) {
    node.name.pop_back();
    node.survives_term = true;
  }
  if (!shape.empty() && shape.front() == '(') {
    do {
      shape.remove_prefix(1);
      node.children.push_back(parse(shape));
    } while (!shape.empty() && shape.front() == ',');
    if (shape.empty() || shape.front() != ')') die("bad tree shape");
    shape.remove_prefix(1);
  }
  if (node.name.empty()) die("bad tree shape");
  return node;
}

// For a stand-in service: the port its root listens on, and whether every
// process ends on its own after ten minutes.
int g_service_port = -1;

[[noreturn]] void serve(const std::string& name) {
  const int listener = test_support::listen_on_any_address(g_service_port);
  if (listener < 0) die("listen");
  log_line("up " + name + " " + std::to_string(getpid()) + "\n");
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) close(client);
  }
}

[[noreturn]] void run_node(const Node& node, bool root) {
  if (g_service_port >= 0) alarm(600);  // a forked child starts without its parent's alarm
  g_survive_term = node.survives_term;
  become(node.name);
  for (const Node& child : node.children) {
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) run_node(child, false);
  }
  if (root && g_service_port >= 0) serve(node.name);
  log_line("up " + node.name + " " + std::to_string(getpid()) + "\n");
  wait_forever();
}

Node parse_whole(std::string_view shape) {
  const Node root = parse(shape);
  if (!shape.empty()) die("bad tree shape");
  return root;
}

[[noreturn]] void listen_on_free_port(const char* name) {
  become(name);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
  if (listen(fd, 4) != 0) die("listen");
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) die("getsockname");
  log_line("up " + std::string(name) + " " + std::to_string(getpid()) + " " + std::to_string(ntohs(address.sin_port)) +
           "\n");
  wait_forever();
}

[[noreturn]] void listen_on_ipv6_loopback_as(const char* name, const char* port_text, const char* uid_text) {
  become(name);
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  const int on = 1;
  if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) die("IPV6_V6ONLY");
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(std::atoi(port_text)));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
  if (listen(fd, 4) != 0) die("listen");
  const auto id = static_cast<uid_t>(std::atol(uid_text));
  if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) die("change user");
  log_line("up " + std::string(name) + " " + std::to_string(getpid()) + " " + port_text + "\n");
  wait_forever();
}

pid_t start(char** argv) {
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    execv(argv[0], argv);
    die("execv");
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  // Children that end are reaped at once, so none lingers as a zombie.
  signal(SIGCHLD, SIG_IGN);
  if (mode == "tree" && argc >= 4) {
    open_log(argv[2]);
    const Node root = parse_whole(argv[3]);
    setpgid(0, 0);
    run_node(root, true);
  }
  if (mode == "service" && argc == 5) {
    open_log(argv[2]);
    g_service_port = std::atoi(argv[3]);
    run_node(parse_whole(argv[4]), true);
  }
  if (mode == "listen" && argc == 4) {
    open_log(argv[2]);
    listen_on_free_port(argv[3]);
  }
  if (mode == "listen-as" && argc == 6) {
    open_log(argv[2]);
    listen_on_ipv6_loopback_as(argv[3], argv[4], argv[5]);
  }
  if (mode == "orphan" && argc >= 3) {
    start(argv + 2);
    return 0;
  }
  if (mode == "parent" && argc >= 3) {
    start(argv + 2);
    wait_forever();
  }
  std::fprintf(stderr,
               "usage: %s tree LOG SHAPE [ARG...] | service LOG PORT SHAPE | listen LOG NAME | "
               "listen-as LOG NAME PORT UID | "
               "orphan PROGRAM ARG... | parent PROGRAM ARG...\n",
               argv[0]);
  return 2;
}
