/*
 * Runs a program as a child with posix_spawn, standard input from /dev/null and standard output
 * and error on two pipes, read by a separate thread. read_output keeps stderr as text and splits
 * stdout into complete lines under mutex_, notifying changed_ after each read so wait_for_line can
 * block until a matching line appears. wait_exit polls waitpid and, once the child is reaped,
 * joins the reader so all output is in. The destructor kills and reaps a child that wait_exit
 * never reaped.
 */
#include "service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace plimsar::test {
namespace {

std::runtime_error os_failure(const char* what) { return std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

ServiceProcess::ServiceProcess(const std::string& program, const std::vector<std::string>& args) {
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the child except for the copies dup2 places on
  // descriptors 1 and 2, so only those hold the write side open.
  if (::pipe2(out, O_CLOEXEC) != 0) throw os_failure("pipe2");
  if (::pipe2(err, O_CLOEXEC) != 0) throw os_failure("pipe2");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The program is run by its path with no PATH search, and argv[0] is that same path.
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed in either case, so the reader sees end of file once the
  // child closes its copies.
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    // posix_spawn returns its error rather than setting errno, so it is copied into errno for
    // os_failure's message.
    errno = spawned;
    throw os_failure("posix_spawn");
  }
  reader_ = std::thread([this, out_fd = out[0], err_fd = err[0]] { read_output(out_fd, err_fd); });
}

// Without a status from wait_exit the child counts as running: it is killed and reaped with a
// blocking waitpid, and the reader then ends as the pipes close.
ServiceProcess::~ServiceProcess() {
  if (!wait_status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
}

// Loops until both pipes reach end of file or poll fails other than by EINTR; a timeout of -1
// blocks without limit.
void ServiceProcess::read_output(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      // Zero bytes means end of file; a read error closes the pipe the same way.
      if (n <= 0) {
        ::close(fd.fd);
        fd.fd = -1;
        --open_count;
        continue;
      }
      std::lock_guard lock(mutex_);
      // The pipes are told apart by address: fds[1] is stderr.
      if (&fd == &fds[1]) {
        stderr_.append(buffer, static_cast<std::size_t>(n));
      } else {
        partial_line_.append(buffer, static_cast<std::size_t>(n));
        // A read may stop in the middle of a line; the tail waits in partial_line_ for its line
        // feed, so a last line without one never reaches lines_.
        for (std::size_t end; (end = partial_line_.find('\n')) != std::string::npos;) {
          lines_.push_back(partial_line_.substr(0, end));
          partial_line_.erase(0, end + 1);
        }
      }
      changed_.notify_all();
    }
  }
  // A final notify wakes any waiter once reading has ended.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

std::optional<std::string> ServiceProcess::wait_for_line(const std::function<bool(std::string_view)>& match,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // The predicate rescans every line on each wakeup, so the first match in order is found even if
  // it arrived before the call; on timeout found stays empty.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines_) {
      if (match(line)) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::string> ServiceProcess::stdout_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string ServiceProcess::stderr_text() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

void ServiceProcess::send_signal(int signal_number) const { ::kill(pid_, signal_number); }

// Polls every 10 ms with WNOHANG until reaped or past the deadline; once wait_status_ is set,
// later calls skip the loop and return the same status.
std::optional<int> ServiceProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!wait_status_) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      wait_status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child's pipes close with it; collect what is left before answering.
  if (reader_.joinable()) reader_.join();
  return wait_status_;
}

}  // namespace plimsar::test
