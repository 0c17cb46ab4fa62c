/*
 * Starts a test program with posix_spawn, its standard input always /dev/null, and can collect its
 * standard output and error through pipes drained by a background thread. The reader thread fills
 * out_, err_ and the timestamped lines_ under mutex_ and wakes changed_ on each change, which the
 * wait_for_* methods block on. The exit status comes from polling waitpid in reap, and
 * wait_for_exit then lets the reader take what the program wrote last. An eventfd lets the
 * destructor stop the reader even while a leftover process keeps the pipes open.
 */
#include "launched.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "eventually.h"

extern char** environ;

namespace test_support {
namespace {

std::system_error os_failure(int error, const std::string& what) {
  return std::system_error(error, std::generic_category(), what);
}

// Our environment with `changes` applied, as "NAME=value" strings.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // The split is at the first '=', so "A=b=c" gives name A and value "b=c"; an entry without '='
    // is dropped.
    if (const auto eq = text.find('='); eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // A value sets or replaces the variable and nullopt removes it; the map orders the result by
  // name.
  for (const auto& [name, value] : changes) {
    if (value) merged[name] = *value;
    else merged.erase(name);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers point into `strings`, which must outlive them and not be resized; the trailing null
// ends the array as exec expects.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Where the child's standard output and error go: -1 leaves ours in place.
struct Streams {
  int out = -1;
  int err = -1;
  const std::filesystem::path* err_file = nullptr;
};

pid_t start(const std::filesystem::path& program, const LaunchOptions& options, const Streams& streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets /dev/null as standard input, so it never reads ours.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (streams.out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
  }
  // A stderr file takes precedence over an error descriptor, and it is opened for appending, so
  // several runs can add to one file.
  if (streams.err_file) {
    posix_spawn_file_actions_addopen(&actions, 2, streams.err_file->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  } else if (streams.err >= 0) {
    posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
  }
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envp = environment_with(options.env);
  auto argv_pointers = pointers_to(argv);
  auto envp_pointers = pointers_to(envp);
  pid_t pid = -1;
  // posix_spawn, unlike posix_spawnp, does no search path lookup: argv[0] is used as the path
  // itself.
  const int error = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argv_pointers.data(), envp_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw os_failure(error, "posix_spawn " + program.string());
  return pid;
}

}  // namespace

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

pid_t start_unowned(const std::filesystem::path& program, const LaunchOptions& options) {
  return start(program, options, {options.stdout_fd, -1, nullptr});
}

Launched::Launched(const std::filesystem::path& program, LaunchOptions options) {
  if (!options.capture_output) {
    started_ns_ = monotonic_ns();
    pid_ = start(program, options, {options.stdout_fd, -1, nullptr});
    return;
  }
  // Standard output given elsewhere: its pipe's ends stay -1 and go unread.
  int out[2] = {-1, -1}, err[2];
  // Only standard output without a given descriptor gets a pipe; O_CLOEXEC keeps pipe ends out of
  // the child except where dup2 places them.
  if (options.stdout_fd < 0 && ::pipe2(out, O_CLOEXEC) != 0) throw os_failure(errno, "pipe2");
  if (::pipe2(err, O_CLOEXEC) != 0) throw os_failure(errno, "pipe2");
  // An eventfd, not a pipe: writing to it can never raise SIGPIPE.
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) throw os_failure(errno, "eventfd");
  const bool err_to_file = !options.stderr_file.empty();
  // Taken just before the spawn, so it compares directly with the times recorded for output lines.
  started_ns_ = monotonic_ns();
  try {
    pid_ = start(program, options,
                 {options.stdout_fd >= 0 ? options.stdout_fd : out[1], err[1],
                  err_to_file ? &options.stderr_file : nullptr});
  } catch (...) {
    // Closes every descriptor opened so far before rethrowing; out[] may still hold -1.
    for (int fd : {out[0], out[1], err[0], err[1], stop}) {
      if (fd >= 0) ::close(fd);
    }
    throw;
  }
  // The parent's write ends must close, or the reader would never see end of input after the child
  // exits.
  if (out[1] >= 0) ::close(out[1]);
  ::close(err[1]);
  stop_fd_ = stop;
  // Counts the pipes the reader still holds: 2 with a stdout pipe, 1 with only stderr;
  // output_ended() waits for 0.
  open_streams_ = out[0] >= 0 ? 2 : 1;
  reader_ = std::thread([this, out_fd = out[0], err_fd = err[0]] { read_output(out_fd, err_fd, stop_fd_); });
}

Launched::~Launched() {
  bool running = false;
  {
    std::lock_guard lock(mutex_);
    // No recorded status means the process was never reaped, so it is killed and reaped here
    // before the reader is stopped.
    running = !status_;
  }
  if (running) {
    ::kill(pid_, SIGKILL);
    reap(std::chrono::seconds(10));
  }
  if (reader_.joinable()) {
    // A process it left behind may hold the output open: stop reading anyway.
    const uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    reader_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

// A pipe whose read returns 0 or an error is closed and its slot set to -1, which poll ignores;
// the loop ends when both pipes are closed or the eventfd fires.
void Launched::read_output(int out_fd, int err_fd, int stop_fd) {
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  char buffer[4096];
  bool stopped = false;
  while (!stopped && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    if (::poll(fds, 3, -1) < 0) {
      // EINTR retries; any other poll failure ends reading, and the tail still marks the output as
      // ended.
      if (errno == EINTR) continue;
      break;
    }
    // The stop is noted, but data ready in this round is still read first.
    if (fds[2].revents != 0) stopped = true;
    for (int i = 0; i < 2; ++i) {
      pollfd& fd = fds[i];
      if (fd.fd < 0 || fd.revents == 0) continue;
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      const int64_t at = monotonic_ns();
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        ::close(fd.fd);
        fd.fd = -1;
        --open_streams_;
      } else if (i == 1) {
        err_.append(buffer, static_cast<std::size_t>(n));
      } else {
        out_.append(buffer, static_cast<std::size_t>(n));
        // Each complete line gets the time of the read that finished it, and text after the last
        // newline waits in partial_line_; reads "a\nb" then "c\n" give "a" and "bc", the latter
        // stamped with the second time.
        partial_line_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = partial_line_.find('\n')) != std::string::npos;) {
          lines_.push_back({at, partial_line_.substr(0, end)});
          partial_line_.erase(0, end + 1);
        }
      }
      changed_.notify_all();
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  }
  std::lock_guard lock(mutex_);
  // Set to 0 even when reading stopped early, so waiters for ended output still wake.
  open_streams_ = 0;
  changed_.notify_all();
}

// Read under mutex_ by its callers in this file.
bool Launched::output_ended() const { return open_streams_ == 0; }

void Launched::signal(int number) const {
  std::lock_guard lock(mutex_);
  // Once a status is recorded the pid may belong to another process, so nothing is sent.
  if (!status_) ::kill(pid_, number);
}

// Polls waitpid with WNOHANG every 5 ms; the status is kept, so later calls return true at once.
bool Launched::reap(std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        std::lock_guard lock(mutex_);
        if (status_) return true;
        int status = 0;
        // waitpid gives 0 while the child runs and -1 on error; only a matching pid records the
        // status.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
      },
      limit, std::chrono::milliseconds(5));
}

std::optional<int> Launched::wait_for_exit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  if (!reap(limit)) return std::nullopt;
  // The pipes close with the program; take what it wrote last before answering,
  // allowing a moment even when the limit is used up.
  std::unique_lock lock(mutex_);
  // Waits for both pipes to close until the original deadline, or at least one second from now; if
  // descendants keep the pipes open, the status is still returned after that time.
  changed_.wait_until(lock, std::max(end, std::chrono::steady_clock::now() + std::chrono::seconds(1)),
                      [&] { return output_ended(); });
  return status_;
}

// True only when SIGTERM ended the program within `grace`; otherwise SIGKILL follows and the
// result is false even once it is reaped.
bool Launched::stop(std::chrono::milliseconds grace) {
  signal(SIGTERM);
  if (wait_for_exit(grace)) return true;
  signal(SIGKILL);
  wait_for_exit(std::chrono::seconds(10));
  return false;
}

std::string Launched::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Launched::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

std::vector<std::string> Launched::out_lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& line : lines_) texts.push_back(line.text);
  return texts;
}

bool Launched::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Searches all output collected so far, so text written before the call counts.
  return changed_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos; });
}

bool Launched::wait_for_error_output(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return err_.find(text) != std::string::npos; });
}

std::optional<OutputLine> Launched::wait_for_line(const std::function<bool(std::string_view)>& match,
                                                  std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<OutputLine> found;
  // Rescans every line from the start on each wake-up and keeps the first match; the wait also
  // ends, with nothing found, once output has ended, and text after the last newline is never
  // matched.
  changed_.wait_for(lock, limit, [&] {
    for (const auto& line : lines_) {
      if (match(line.text)) {
        found = line;
        return true;
      }
    }
    return output_ended();
  });
  return found;
}

std::optional<OutputLine> Launched::wait_for_line(const std::string& text, std::chrono::milliseconds limit) {
  // Matches a line that contains `text` anywhere.
  return wait_for_line([&](std::string_view line) { return line.find(text) != std::string_view::npos; }, limit);
}

}  // namespace test_support
