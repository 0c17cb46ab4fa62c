#include "framework/child_process.h"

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
#include <latch>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "framework/paths.h"

namespace fw {
namespace {

constexpr std::string_view kNoParent = "current executable path has no parent";
constexpr std::string_view kThroughSymlink = "current executable path passes through a symbolic link: ";
constexpr std::string_view kReadStdoutFailed = "failed to read the child's standard output: ";
constexpr std::string_view kReadStderrFailed = "failed to read the child's standard error: ";
constexpr std::string_view kWaitFailed = "failed to wait for the child: ";
constexpr std::string_view kNoThread = "failed to start a thread for the child: ";
constexpr std::string_view kNulInArgument = "argument contains a NUL byte";
constexpr std::string_view kBadEnvName = "invalid environment variable name";
constexpr std::string_view kNulInEnvValue = "environment variable value contains a NUL byte";
constexpr std::string_view kEmptyHandle = "child handle was moved from";

}  // namespace

// ---------------------------------------------------------------------------
// Event delivery

namespace detail {

// Carries events from the facility's threads to the one coroutine awaiting
// next(). A next() that finds nothing parks its completion handler in `wake`;
// whoever adds an event or ends the stream posts it under the same lock, so a
// wake-up can never slip between the check and the wait.
struct EventQueue {
  std::mutex mutex;
  std::deque<CommandEvent> events;
  bool ended = false;      // nothing follows the queued events
  bool abandoned = false;  // the stream is gone; whatever arrives is dropped
  std::move_only_function<void()> wake;

  void push(CommandEvent event) { deliver(std::move(event), false); }
  void end(std::optional<CommandEvent> last) { deliver(std::move(last), true); }

 private:
  void deliver(std::optional<CommandEvent> event, bool last) {
    std::lock_guard lock(mutex);
    if (abandoned || ended) return;
    if (event) events.push_back(std::move(*event));
    ended = last;
    // Posted with the lock held (a post never runs the handler in place): the
    // resumed next() takes this lock before it returns, so nothing its caller
    // does next, down to destroying the runtime, overlaps our use of the
    // runtime's executor.
    if (wake) std::exchange(wake, nullptr)();
  }
};

}  // namespace detail

namespace {

// Completes once the queue holds an event or has ended. The handler is posted
// to its own executor, never run on the producer's thread.
auto async_wait_ready(std::shared_ptr<detail::EventQueue> queue) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [queue = std::move(queue)](auto handler) {
        auto resume = [handler = std::move(handler)]() mutable {
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, std::move(handler));
        };
        std::unique_lock lock(queue->mutex);
        if (queue->events.empty() && !queue->ended) {
          queue->wake = std::move(resume);
          return;
        }
        lock.unlock();
        resume();
      },
      asio::use_awaitable);
}

}  // namespace

EventStream::EventStream(std::shared_ptr<detail::EventQueue> queue) : queue_(std::move(queue)) {}
EventStream::EventStream(EventStream&& other) noexcept = default;

EventStream& EventStream::operator=(EventStream&& other) noexcept {
  if (this != &other) {
    EventStream dropped(std::move(*this));
    queue_ = std::move(other.queue_);
  }
  return *this;
}

EventStream::~EventStream() {
  if (!queue_) return;
  // Destroyed outside the lock: they may run arbitrary destructors.
  std::deque<CommandEvent> undelivered;
  std::move_only_function<void()> waiter;
  std::lock_guard lock(queue_->mutex);
  queue_->abandoned = true;
  undelivered.swap(queue_->events);
  waiter = std::exchange(queue_->wake, nullptr);
}

Task<std::optional<CommandEvent>> EventStream::next() {
  const auto queue = queue_;
  if (!queue) co_return std::nullopt;
  for (;;) {
    std::optional<CommandEvent> event;
    bool ended = false;
    {
      std::lock_guard lock(queue->mutex);
      if (!queue->events.empty()) {
        event = std::move(queue->events.front());
        queue->events.pop_front();
      }
      ended = queue->ended;
    }
    if (event || ended) co_return event;
    co_await async_wait_ready(queue);
  }
}

// ---------------------------------------------------------------------------
// The child handle

namespace detail {

struct ChildState {
  pid_t pid = 0;
  // Guards `reaped` and the reaping itself: kill() and the waiter's reap never
  // overlap, so a signal cannot reach a process that reused the id.
  std::mutex mutex;
  bool reaped = false;
  int stdin_fd = -1;  // write end of the child's standard input, owned by Child

  void close_stdin() {
    if (stdin_fd >= 0) ::close(std::exchange(stdin_fd, -1));
  }
};

}  // namespace detail

Child::Child(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  if (state_) state_->close_stdin();
}

uint32_t Child::pid() const { return state_ ? static_cast<uint32_t>(state_->pid) : 0; }

Status Child::kill() && {
  const auto state = std::exchange(state_, nullptr);
  if (!state) return fail(std::string(kEmptyHandle));
  Status result;
  {
    std::lock_guard lock(state->mutex);
    if (!state->reaped && ::kill(state->pid, SIGKILL) != 0) result = fail(os_error(errno));
  }
  state->close_stdin();
  return result;
}

bool Child::while_unreaped(const std::function<void(uint32_t pid)>& task) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return false;
  task(static_cast<uint32_t>(state_->pid));
  return true;
}

// ---------------------------------------------------------------------------
// Reading and waiting

namespace {

// Splits what a pipe delivers into lines. A line ends at a line feed; a
// carriage return ends one only when no line feed is among the bytes at hand,
// so progress output ("42%\r") shows while "\r\n" stays one terminator.
class LineSplitter {
 public:
  template <class Emit>
  void feed(std::string_view bytes, Emit&& emit) {
    // The bytes kept from before hold no terminator; search only the new ones.
    std::size_t scan = pending_.size();
    pending_.append(bytes);
    std::size_t start = 0;
    bool line_feed_ahead = true;
    while (scan < pending_.size()) {
      std::size_t end = line_feed_ahead ? pending_.find('\n', scan) : std::string::npos;
      if (end == std::string::npos) {
        line_feed_ahead = false;
        end = pending_.find('\r', scan);
      }
      if (end == std::string::npos) break;
      emit(pending_.substr(start, end + 1 - start));
      start = scan = end + 1;
    }
    pending_.erase(0, start);
  }

  // The bytes after the last terminator, once the pipe has closed.
  std::optional<std::string> finish() {
    if (pending_.empty()) return std::nullopt;
    return std::exchange(pending_, {});
  }

 private:
  std::string pending_;
};

enum class Pipe { kStdout, kStderr };

CommandEvent line_event(Pipe pipe, std::string bytes) {
  if (pipe == Pipe::kStdout) return StdoutLine{std::move(bytes)};
  return StderrLine{std::move(bytes)};
}

// What the readers and the waiter of one child share.
struct Watch {
  Watch(std::shared_ptr<detail::ChildState> child, std::shared_ptr<detail::EventQueue> queue)
      : child(std::move(child)), queue(std::move(queue)) {}

  std::shared_ptr<detail::ChildState> child;
  std::shared_ptr<detail::EventQueue> queue;
  std::latch readers_done{2};
};

void read_pipe(const std::shared_ptr<Watch>& watch, int fd, Pipe pipe) {
  LineSplitter lines;
  const auto emit = [&](std::string line) { watch->queue->push(line_event(pipe, std::move(line))); };
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), emit);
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
    return fail(os_error(error));
  }
  std::lock_guard lock(child.mutex);
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(child.pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  child.reaped = true;
  if (reaped < 0) return fail(os_error(errno));
  if (WIFEXITED(status)) return Terminated{WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return Terminated{std::nullopt, WTERMSIG(status)};
  return Terminated{};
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

// Runs in the child between fork and exec: async-signal-safe calls only. It
// is the one function handed to C without the guard of every other entry:
// the guard's catch and print are not async-signal-safe, and nothing here can
// throw (two system calls and _exit).
void arm_parent_death_signal(gpointer forking_parent) noexcept {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that died before the signal was armed will never send it; the
  // child was reparented then, and must not run on unsupervised.
  if (::getppid() != static_cast<pid_t>(reinterpret_cast<intptr_t>(forking_parent))) ::_exit(1);
}

struct Started {
  GPid pid = 0;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

using Environment = std::unique_ptr<gchar*, decltype(&g_strfreev)>;

Result<Started> fork_exec(const std::vector<std::string>& argv, const Environment& envp) {
  std::vector<const gchar*> argv_ptrs;
  for (const auto& arg : argv) argv_ptrs.push_back(arg.c_str());
  argv_ptrs.push_back(nullptr);

  Started started;
  GError* error = nullptr;
  // GLib closes every descriptor but the three pipes in the child, and makes
  // our ends close-on-exec so no other child inherits them. We reap the child
  // ourselves, to know when its id stops being ours.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CLOEXEC_PIPES);
  const auto parent = reinterpret_cast<gpointer>(static_cast<intptr_t>(::getpid()));
  if (!g_spawn_async_with_pipes_and_fds(nullptr, argv_ptrs.data(), envp.get(), flags, arm_parent_death_signal, parent,
                                        -1, -1, -1, nullptr, nullptr, 0, &started.pid, &started.stdin_fd,
                                        &started.stdout_fd, &started.stderr_fd, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return fail(std::move(message));
  }
  return started;
}

void close_if_open(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

Command& Command::args(std::vector<std::string> args) {
  for (auto& arg : args) args_.push_back(std::move(arg));
  return *this;
}

Command& Command::env(std::string name, std::string value) {
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Result<Spawned> Command::spawn(Runtime& /*runtime*/) const {
  std::vector<std::string> argv{program_.string()};
  argv.insert(argv.end(), args_.begin(), args_.end());
  for (const auto& arg : argv) {
    if (arg.find('\0') != std::string::npos) return fail(std::string(kNulInArgument));
  }
  Environment envp(g_get_environ(), &g_strfreev);
  for (const auto& [name, value] : env_) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      return fail(std::string(kBadEnvName));
    }
    if (value.find('\0') != std::string::npos) return fail(std::string(kNulInEnvValue));
    envp.reset(g_environ_setenv(envp.release(), name.c_str(), value.c_str(), TRUE));
  }

  std::optional<Result<Started>> outcome;
  try {
    SpawnerThread::instance().run([&] { outcome = fork_exec(argv, envp); });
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

// ---------------------------------------------------------------------------
// Locating the sidecar

Result<std::filesystem::path> path_beside(const std::filesystem::path& exe, std::string_view name) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(exe, ec);
  if (ec) return fail(os_error(ec));
  if (canonical != exe) return fail(std::string(kThroughSymlink) + exe.string());
  if (!exe.has_relative_path() || exe.parent_path().empty()) return fail(std::string(kNoParent));
  return exe.parent_path() / name;
}

Result<Command> ChildProcesses::sidecar(std::string_view name) const {
  auto exe = current_exe();
  if (!exe) return fail(std::move(exe.error()));
  auto path = path_beside(*exe, name);
  if (!path) return fail(std::move(path.error()));
  return Command(std::move(*path));
}

}  // namespace fw
