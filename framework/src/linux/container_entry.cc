// Entering a container between fork and exec. Everything here runs in the
// child of a multi-threaded process, so it makes async-signal-safe calls
// only: no allocation, no locks, no streams, nothing that can throw.

#include "linux/container_entry.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fw::detail {
namespace {

// What a terminal, a session's end or a supervisor sends; passed on to the
// program inside, so it sees them as it would without the container.
constexpr int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
// How long the process outside gives the family after its own parent died
// and SIGTERM was passed on, before it ends the namespace.
constexpr unsigned kOrphanGraceSeconds = 1;

// Per process (each copy after a fork has its own): where signals go, and the
// parent the outer process started with.
volatile sig_atomic_t g_target = 0;
volatile sig_atomic_t g_outer_parent = 0;

void say(const char* text) noexcept { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

[[noreturn]] void give_up(const char* step) noexcept {
  say("cannot place the service in its container: ");
  say(step);
  say(" failed\n");
  ::_exit(127);
}

bool write_file(const char* path, const char* text, std::size_t size) noexcept {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text, size) == static_cast<ssize_t>(size);
  ::close(fd);
  return written;
}

// "<id> <id> 1\n": the id inside maps to the same id outside, and only it.
std::size_t identity_map(unsigned id, char (&out)[32]) noexcept {
  char digits[12];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  std::size_t length = 0;
  for (int side = 0; side < 2; ++side) {
    for (std::size_t i = count; i > 0; --i) out[length++] = digits[i - 1];
    out[length++] = ' ';
  }
  out[length++] = '1';
  out[length++] = '\n';
  return length;
}

// Closes every descriptor above the standard three except `keep`. The GLib
// child's report pipe is among them: the parent learns that the start
// succeeded only once every copy of it is closed, the last at the exec.
void close_all_except(int keep) noexcept {
  const auto close_range = [](unsigned first, unsigned last) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0u) == 0) return;
    for (unsigned fd = first; fd <= last && fd < 65536; ++fd) ::close(static_cast<int>(fd));
  };
  close_range(3, static_cast<unsigned>(keep) - 1);
  close_range(static_cast<unsigned>(keep) + 1, ~0u);
}

void pass_on(int signal) noexcept {
  const int saved = errno;
  if (g_target > 0) ::kill(g_target, signal);
  errno = saved;
}

// The outer process: a SIGTERM that came because our parent died (the
// parent-death signal) gets the family a grace, then the namespace ends.
void pass_on_outside(int signal) noexcept {
  pass_on(signal);
  if (::getppid() != g_outer_parent) ::alarm(kOrphanGraceSeconds);
}

void end_namespace(int) noexcept {
  if (g_target > 0) ::kill(g_target, SIGKILL);
}

void handle(int signal, void (*handler)(int)) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

void set_mask(int how, const sigset_t& set) noexcept { ::sigprocmask(how, &set, nullptr); }

sigset_t passed_on_set() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kPassedOn) sigaddset(&set, signal);
  sigaddset(&set, SIGALRM);
  return set;
}

// The outer process ends as the program inside ended: the init sends the
// program's wait status just before it ends itself. Without it the init was
// killed, and its own end stands for the program's.
[[noreturn]] void mirror_end(pid_t init, int status_read) noexcept {
  int status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(init, &status, 0);
    if (reaped == init) break;
    if (reaped < 0 && errno != EINTR) ::_exit(127);
  }
  int program_status = 0;
  if (::read(status_read, &program_status, sizeof program_status) == sizeof program_status) status = program_status;
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  handle(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  set_mask(SIG_UNBLOCK, only);
  ::kill(::getpid(), signal);
  ::_exit(128 + signal);
}

// The namespace's first process: passes signals on to the program, reaps
// every orphan inside, and ends as soon as the program has (the kernel then
// ends the rest). Returns only in the forked process that execs the program.
void become_init(int status_write, const sigset_t& mask_before) noexcept {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Had the outer process died before the line above, nothing would end this
  // namespace: its end shows as the status pipe without a reader.
  pollfd reader{.fd = status_write, .events = 0, .revents = 0};
  if (::poll(&reader, 1, 0) > 0 && (reader.revents & POLLERR) != 0) ::_exit(127);

  const pid_t program = ::fork();
  if (program < 0) give_up("fork");
  if (program == 0) {
    ::close(status_write);
    for (const int signal : kPassedOn) handle(signal, SIG_DFL);
    set_mask(SIG_SETMASK, mask_before);
    return;
  }
  g_target = program;
  for (const int signal : kPassedOn) handle(signal, pass_on);
  close_all_except(status_write);
  set_mask(SIG_UNBLOCK, passed_on_set());
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(-1, &status, 0);
    if (reaped == program) {
      (void)!::write(status_write, &status, sizeof status);
      ::_exit(0);
    }
    if (reaped < 0 && errno == ECHILD) ::_exit(0);
  }
}

void enter_pid_namespace() noexcept {
  const uid_t user = ::getuid();
  const gid_t group = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) give_up("unshare");
  char map[32];
  if (!write_file("/proc/self/setgroups", "deny", 4)) give_up("setgroups");
  if (!write_file("/proc/self/uid_map", map, identity_map(user, map))) give_up("uid_map");
  if (!write_file("/proc/self/gid_map", map, identity_map(group, map))) give_up("gid_map");
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) give_up("pipe");

  sigset_t everything, mask_before;
  sigfillset(&everything);
  ::sigprocmask(SIG_BLOCK, &everything, &mask_before);
  const pid_t outer_parent = ::getppid();
  const pid_t init = ::fork();
  if (init < 0) give_up("fork");
  if (init == 0) {
    ::close(status_pipe[0]);
    become_init(status_pipe[1], mask_before);
    return;
  }
  g_target = init;
  g_outer_parent = outer_parent;
  for (const int signal : kPassedOn) handle(signal, pass_on_outside);
  handle(SIGALRM, end_namespace);
  close_all_except(status_pipe[0]);
  set_mask(SIG_UNBLOCK, passed_on_set());
  mirror_end(init, status_pipe[0]);
}

}  // namespace

void enter_container(const ContainerEntry& entry) noexcept {
  switch (entry.kind) {
    case ContainerKind::kControlGroup:
      // "0" moves the writing process itself; its children are born inside.
      if (!write_file(entry.cgroup_procs.c_str(), "0", 1)) give_up("joining the control group");
      return;
    case ContainerKind::kPidNamespace:
      enter_pid_namespace();
      return;
    case ContainerKind::kNone:
      return;
  }
}

}  // namespace fw::detail
