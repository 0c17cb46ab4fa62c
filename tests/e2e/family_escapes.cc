/*
 * Starts descendants of the helper service that try to leave its process family, each recording
 * "up escapee <pid>" in the service's log. start_family_escape picks the escape by mode. Some
 * escapes fork in place, often through a middle process that calls setsid. Others re-execute
 * /proc/self/exe with an empty environment, passing "--descendant <kind> <log>" so that main hands
 * control to run_descendant.
 */
#include "family_escapes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace helper {
namespace {

// Runs `then` in a grandchild that has left the service's session and tree.
template <class Then>
void double_fork_into_new_session(Then then) {
  const pid_t middle = fork();
  if (middle != 0) {
    // Reaping the middle process leaves the grandchild orphaned, outside the caller's tree.
    waitpid(middle, nullptr, 0);
    return;
  }
  setsid();
  if (fork() == 0) then();
  _exit(0);
}

[[noreturn]] void reexecute(char** argv, const char* kind, bool ignore_term) {
  const char* log = std::getenv("HELPER_SERVICE_LOG");
  if (ignore_term) signal(SIGTERM, SIG_IGN);
  char* const args[] = {argv[0], const_cast<char*>(kDescendantArg), const_cast<char*>(kind),
                        const_cast<char*>(log ? log : "/dev/null"), nullptr};
  char* const no_environment[] = {nullptr};
  // The environment is emptied, so the log path travels as argv[3] instead. If the exec fails, the
  // process exits with status 127.
  execve("/proc/self/exe", args, no_environment);
  _exit(127);
}

// What setproctitle does: the strings argv and environ point at lie end to
// end, and the title is written over all of them.
void overwrite_argument_area(char** argv, char** envp) {
  char* start = argv[0];
  char* end = start;
  // Each environment string extends the area only if it begins right after the previous
  // terminator. For example, if argv ends at 101, a variable at 102 is included and one at 200 is
  // not.
  for (char** arg = argv; *arg; ++arg) end = *arg + std::strlen(*arg);
  for (char** var = envp; *var; ++var) {
    if (*var == end + 1) end = *var + std::strlen(*var);
  }
  std::memset(start, 0, static_cast<std::size_t>(end - start));
  std::strcpy(start, "kestovar: worker process");
}

[[noreturn]] void hop_forever() {
  for (;;) {
    // Each round the parent exits and the child carries on, so the live process gets a new id
    // about every 5 ms.
    if (fork() != 0) _exit(0);
    record("up escapee " + std::to_string(own_pid()));
    usleep(5 * 1000);
  }
}

}  // namespace

void start_family_escape(const std::string& mode, char** argv, char** envp) {
  if (mode == "escape-env-clear") {
    if (fork() == 0) reexecute(argv, "env-clear", false);
  } else if (mode == "escape-title") {
    double_fork_into_new_session([&] {
      become("escapee");
      overwrite_argument_area(argv, envp);
      sleep_forever();
    });
  } else if (mode == "escape-nondumpable") {
    double_fork_into_new_session([] {
      prctl(PR_SET_DUMPABLE, 0);
      become("escapee");
      sleep_forever();
    });
  } else if (mode == "escape-hopper") {
    if (fork() == 0) {
      setsid();
      signal(SIGTERM, SIG_DFL);
      hop_forever();
    }
  } else if (mode == "escape-reexec") {
    if (fork() == 0) reexecute(argv, "reexec", true);
  }
}

int run_descendant(int argc, char** argv) {
  if (argc < 4) return 2;
  // The service's log descriptor was O_CLOEXEC and closed at exec, so the log is reopened here.
  g_log = open(argv[3], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const std::string kind = argv[2];
  if (kind == "env-clear") {
    double_fork_into_new_session([] {
      record("up escapee " + std::to_string(own_pid()));
      sleep_forever();
    });
    return 0;
  }
  // "reexec": SIGTERM stays ignored across the exec; no handler is set.
  record("up escapee " + std::to_string(own_pid()));
  sleep_forever();
}

}  // namespace helper
