// Runs a program below a child subreaper, as a desktop session's
// `systemd --user` does: orphans among the program's descendants are adopted
// by this process instead of pid 1.
//
//   subreaper PROGRAM [ARGS...]
//
// Reaps every child, its own and adopted ones, and exits once none is left,
// with the program's status (128 + signal when a signal ended it). So while
// it runs, something the program left behind still runs.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: subreaper PROGRAM [ARGS...]\n");
    return 2;
  }
  // Set before the fork: the program's descendants must find it in place from
  // their first moment.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("subreaper: prctl");
    return 2;
  }
  const pid_t program = fork();
  if (program < 0) {
    std::perror("subreaper: fork");
    return 2;
  }
  if (program == 0) {
    execv(argv[1], argv + 1);
    std::perror("subreaper: exec");
    _exit(127);
  }
  int program_status = 0;
  for (;;) {
    int status = 0;
    const pid_t ended = wait(&status);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: nothing left
    }
    if (ended == program) program_status = status;
  }
  if (WIFSIGNALED(program_status)) return 128 + WTERMSIG(program_status);
  return WEXITSTATUS(program_status);
}
