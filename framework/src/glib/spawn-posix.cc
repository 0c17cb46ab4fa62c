// Starting a child and watching it: every start forks on one long-lived
// thread; two reader threads split its output into lines and a waiter thread
// reaps it, each feeding the child's event queue.

#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <vector>
#include <latch>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "child.h"
#include "event_stream.h"
#include "glib/glib_ptr.h"
#include "framework/child_process.h"
#include "line_splitter.h"
#include "linux/container_entry.h"

namespace fw {
namespace {

constexpr std::string_view kReadStdoutFailed = "failed to read the child's standard output: ";
constexpr std::string_view kReadStderrFailed = "failed to read the child's standard error: ";
constexpr std::string_view kWaitFailed = "failed to wait for the child: ";
constexpr std::string_view kNoThread = "failed to start a thread for the child: ";
constexpr std::string_view kNulInArgument = "argument contains a NUL byte";
constexpr std::string_view kBadEnvName = "invalid environment variable name";
constexpr std::string_view kNulInEnvValue = "environment variable value contains a NUL byte";

// ---------------------------------------------------------------------------
// Reading and waiting

enum class Pipe { kStdout, kStderr };

CommandEvent line_event(Pipe pipe, std::string bytes) {
  if (pipe == Pipe::kStdout) return StdoutLine{std::move(bytes)};
  return StderrLine{std::move(bytes)};
}

// What the readers and the waiter of one child share.
struct Watch {
  Watch(std::shared_ptr<detail::ChildState> watched, std::shared_ptr<detail::EventQueue> events)
      : child(std::move(watched)), queue(std::move(events)) {}

  std::shared_ptr<detail::ChildState> child;
  std::shared_ptr<detail::EventQueue> queue;
  std::latch readers_done{2};
};

void read_pipe(const std::shared_ptr<Watch>& watch, int fd, Pipe pipe) {
  detail::LineSplitter lines;
  const auto emit = [&](std::string line) { watch->queue->push(line_event(pipe, std::move(line))); };
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      for (auto& line : lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) emit(std::move(line));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const auto prefix = pipe == Pipe::kStdout ? kReadStdoutFailed : kReadStderrFailed;
      watch->queue->push(EventError{std::string(prefix) + os_error(errno).one_line()});
    }
    break;
  }
  if (auto rest = lines.finish()) emit(std::move(*rest));
  ::close(fd);
  watch->readers_done.count_down();
}

Result<Terminated> reap(detail::ChildState& child) {
  // Wait for the exit without reaping first: until the reap below the process
  // id stays ours, and the reap happens under the lock that kill() takes.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    std::lock_guard lock(child.mutex);
    child.reaped = true;  // whatever happened to it, the id is no longer ours to signal
    child.on_end.clear();
    return fail(os_error(error));
  }
  Terminated terminated;
  std::vector<std::function<void(const Terminated&)>> to_tell;
  {
    std::lock_guard lock(child.mutex);
    int status = 0;
    pid_t reaped = 0;
    do {
      reaped = ::waitpid(child.pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    child.reaped = true;
    if (reaped < 0) {
      child.on_end.clear();
      return fail(os_error(errno));
    }
    if (WIFEXITED(status)) terminated = Terminated{WEXITSTATUS(status), std::nullopt};
    if (WIFSIGNALED(status)) terminated = Terminated{std::nullopt, WTERMSIG(status)};
    child.ended = terminated;
    to_tell.swap(child.on_end);
  }
  // Outside the lock: whoever is told may look at the child again.
  for (const auto& tell : to_tell) tell(terminated);
  return terminated;
}

// Termination is the last event: it waits for both readers, so every line the
// child wrote comes before it.
void wait_for_child(const std::shared_ptr<Watch>& watch) {
  auto terminated = reap(*watch->child);
  watch->readers_done.wait();
  if (terminated) {
    watch->queue->end(*terminated);
  } else {
    watch->queue->push(EventError{std::string(kWaitFailed) + terminated.error().one_line()});
    watch->queue->end(std::nullopt);
  }
}

// ---------------------------------------------------------------------------
// Starting

// Linux sends the parent-death signal when the *thread* that forked the child
// ends, not only when the process does. Every start therefore forks on this
// one thread, which lives until the process exits.
class SpawnerThread {
 public:
  static SpawnerThread& instance() {
    // Never destroyed: the thread must outlive every other thread's use of it.
    static SpawnerThread* const spawner = new SpawnerThread();
    return *spawner;
  }

  // Runs `job` on the spawner thread and waits for it to finish.
  void run(const std::function<void()>& job) {
    bool done = false;
    std::exception_ptr failure;
    std::unique_lock lock(mutex_);
    jobs_.push_back([&] {
      try {
        job();
      } catch (...) {
        failure = std::current_exception();
      }
      std::lock_guard done_lock(mutex_);
      done = true;
      changed_.notify_all();
    });
    changed_.notify_all();
    changed_.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
  }

 private:
  SpawnerThread() { std::thread([this] { serve(); }).detach(); }

  [[noreturn]] void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
};

// What the child needs between fork and exec, prepared before the fork.
struct ChildSetup {
  pid_t forking_parent = 0;
  const ContainerEntry* container = nullptr;
};

// Runs in the child between fork and exec: async-signal-safe calls only. It
// is the one function handed to C without the guard of every other entry:
// the guard's catch and print are not async-signal-safe, and nothing here can
// throw (system calls and _exit).
void prepare_child(gpointer data) noexcept {
  const auto& setup = *static_cast<const ChildSetup*>(data);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that died before the signal was armed will never send it; the
  // child was reparented then, and must not run on unsupervised.
  if (::getppid() != setup.forking_parent) ::_exit(1);
  // Last, so that a child of a namespace's init execs with nothing else left
  // to do.
  if (setup.container) detail::enter_container(*setup.container);
}

struct Started {
  GPid pid = 0;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

using Environment = detail::GPtr<gchar*>;

Result<Started> fork_exec(const std::vector<std::string>& argv, const Environment& envp,
                          const ContainerEntry* container) {
  std::vector<const gchar*> argv_ptrs;
  for (const auto& arg : argv) argv_ptrs.push_back(arg.c_str());
  argv_ptrs.push_back(nullptr);

  Started started;
  detail::GErrorPtr error;
  // GLib closes every descriptor but the three pipes in the child, and makes
  // our ends close-on-exec so no other child inherits them. We reap the child
  // ourselves, to know when its id stops being ours.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CLOEXEC_PIPES);
  ChildSetup setup{.forking_parent = ::getpid(), .container = container};
  if (!g_spawn_async_with_pipes_and_fds(nullptr, argv_ptrs.data(), envp.get(), flags, prepare_child, &setup,
                                        -1, -1, -1, nullptr, nullptr, 0, &started.pid, &started.stdin_fd,
                                        &started.stdout_fd, &started.stderr_fd, error.out())) {
    return fail(detail::error_text(error.get(), "unknown error"));
  }
  return started;
}

void close_if_open(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

Result<Spawned> Command::spawn() const {
  std::vector<std::string> argv{program_.string()};
  argv.insert(argv.end(), args_.begin(), args_.end());
  for (const auto& arg : argv) {
    if (arg.find('\0') != std::string::npos) return fail(std::string(kNulInArgument));
  }
  Environment envp(g_get_environ());
  for (const auto& [name, value] : env_) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      return fail(std::string(kBadEnvName));
    }
    if (value.find('\0') != std::string::npos) return fail(std::string(kNulInEnvValue));
    envp.reset(g_environ_setenv(envp.release(), name.c_str(), value.c_str(), TRUE));
  }

  std::optional<Result<Started>> outcome;
  try {
    SpawnerThread::instance().run([&] { outcome = fork_exec(argv, envp, container_ ? &*container_ : nullptr); });
  } catch (const std::system_error& e) {
    return fail(std::string(kNoThread) + e.what());
  }
  if (!*outcome) return fail(std::move(outcome->error()));
  Started started = **outcome;

  auto child = std::make_shared<detail::ChildState>();
  child->pid = started.pid;
  child->stdin_fd = started.stdin_fd;
  auto queue = std::make_shared<detail::EventQueue>();
  auto watch = std::make_shared<Watch>(child, queue);
  try {
    std::thread(read_pipe, watch, started.stdout_fd, Pipe::kStdout).detach();
    started.stdout_fd = -1;
    std::thread(read_pipe, watch, started.stderr_fd, Pipe::kStderr).detach();
    started.stderr_fd = -1;
    std::thread(wait_for_child, watch).detach();
  } catch (const std::system_error& e) {
    // Nobody could watch or reap this child: stop it now. Readers already
    // running see their pipe close and end by themselves.
    close_if_open(started.stdout_fd);
    close_if_open(started.stderr_fd);
    child->close_stdin();
    ::kill(child->pid, SIGKILL);
    while (::waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(std::string(kNoThread) + e.what());
  }
  return Spawned{EventStream(std::move(queue)), Child(std::move(child))};
}

}  // namespace fw
