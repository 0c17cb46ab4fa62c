// Runs a program in which every start of a program file named NAME stalls, as
// a start from a dead network mount in the search path does: a seccomp filter
// hands each execve to a detached supervising process, which lets all others
// go on and never answers for NAME, so the kernel holds that call (a test
// double for the hung mount, which a test cannot make). The stalled calls fail once this process
// ends, which it does when PROGRAM ends. PROGRAM keeps this process's id.
//
//   stalled_exec NAME PROGRAM [ARGS...]

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

namespace {

int install_listening_filter() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{.len = static_cast<unsigned short>(sizeof filter / sizeof filter[0]), .filter = filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// The path the calling process gave execve (or execveat), read from its memory.
std::string path_of_call(const seccomp_notif& call) {
  const auto address = call.data.nr == __NR_execveat ? call.data.args[1] : call.data.args[0];
  const int memory = open(("/proc/" + std::to_string(call.pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) return {};
  std::string path(4096, '\0');
  const ssize_t got = pread(memory, path.data(), path.size(), static_cast<off_t>(address));
  close(memory);
  path.resize(got > 0 ? std::strlen(path.c_str()) : 0);
  return path;
}

bool named(const std::string& path, const std::string& name) {
  const auto slash = path.rfind('/');
  return path.substr(slash == std::string::npos ? 0 : slash + 1) == name;
}

[[noreturn]] void supervise(int listener, int program, const std::string& name) {
  seccomp_notif_sizes sizes{};
  if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) _exit(126);
  std::vector<char> call_buffer(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<char> answer_buffer(std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  for (;;) {
    pollfd watched[2] = {{.fd = listener, .events = POLLIN, .revents = 0}, {.fd = program, .events = POLLIN, .revents = 0}};
    if (poll(watched, 2, -1) < 0 && errno != EINTR) _exit(126);
    if (watched[1].revents) _exit(0);  // the program ended
    if (!watched[0].revents) continue;
    auto* call = reinterpret_cast<seccomp_notif*>(call_buffer.data());
    std::memset(call_buffer.data(), 0, call_buffer.size());
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0) continue;  // the caller went away
    if (named(path_of_call(*call), name)) {
      std::fprintf(stderr, "stalled_exec: holding the start of %s by process %d\n", name.c_str(), call->pid);
      continue;  // never answered: the caller waits in the kernel
    }
    auto* answer = reinterpret_cast<seccomp_notif_resp*>(answer_buffer.data());
    std::memset(answer_buffer.data(), 0, answer_buffer.size());
    answer->id = call->id;
    answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);  // fails only when the caller is gone
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: stalled_exec NAME PROGRAM [ARGS...]\n");
    return 2;
  }
  const int program = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  const int listener = program < 0 ? -1 : install_listening_filter();
  if (listener < 0) {
    std::perror("stalled_exec: seccomp");
    return 126;
  }
  // The supervisor is detached (its parent ends at once), so the program
  // never sees it as a child of its own.
  const pid_t middle = fork();
  if (middle < 0) return 126;
  if (middle == 0) {
    if (fork() == 0) {
      setsid();
      supervise(listener, program, argv[1]);
    }
    _exit(0);
  }
  waitpid(middle, nullptr, 0);
  close(listener);
  close(program);
  execvp(argv[2], argv + 2);
  std::perror("stalled_exec: exec");
  return 127;
}
