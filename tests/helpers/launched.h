/*
 * Starts a program with posix_spawn, its standard input on /dev/null and its standard output and
 * error on two pipes, and runs one reader thread per pipe that appends arrivals to a string under
 * a shared mutex and wakes waiters through a condition variable. Tests poll for the exit status
 * with wait_for_exit and block on text with the two output waits. The destructor kills a program
 * not yet reaped, then joins the readers.
 */
#pragma once
// Starts a program for a test with its standard output and error captured,
// reads them on a thread, and waits for it with a deadline. Test code only.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

class Launched {
 public:
  // `env` entries are set (or, with an empty optional, removed) on top of ours.
  Launched(const std::filesystem::path& program, const std::vector<std::string>& args,
           const std::map<std::string, std::optional<std::string>>& env = {}) {
    int out[2], err[2];
    // Both pipes are close-on-exec; the dup2 actions below give the child copies on 1 and 2 that
    // survive exec, while the originals close.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argv_storage{program.string()};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The merged environment is a name-sorted map: an inherited entry with no '=' is dropped, and
    // an override with an empty optional removes that name.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) merged[name] = *value;
      else merged.erase(name);
    }
    std::vector<std::string> env_storage;
    for (const auto& [name, value] : merged) env_storage.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    // On failure pid_ is -1; the readers still start and end at once, because the write ends are
    // closed just below.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Closing our write ends lets the readers see end of file once the program and anything it
    // handed the pipes to have closed theirs.
    close(out[1]);
    close(err[1]);
    readers_.emplace_back([this, fd = out[0]] { drain(fd, stdout_); });
    readers_.emplace_back([this, fd = err[0]] { drain(fd, stderr_); });
  }

  ~Launched() {
    // A set status_ means the program was already reaped, so no signal goes to a pid that may have
    // been reused.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      wait_for_exit(std::chrono::seconds(10));
    }
    for (auto& reader : readers_) reader.join();
  }

  pid_t pid() const { return pid_; }
  void signal(int number) const { kill(pid_, number); }

  // The raw wait status, once the program has ended within `timeout`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls with WNOHANG every 10 ms; the kept status makes later calls return at once.
    while (!status_) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) status_ = status;
      else if (std::chrono::steady_clock::now() > deadline) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  // Waits until standard output holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The whole buffer is searched, so text split across two reads is still found; false when the
    // timeout passes first.
    return changed_.wait_for(lock, timeout, [&] { return stdout_.find(text) != std::string::npos; });
  }

  // Waits until standard error holds `text`.
  bool wait_for_error_output(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stderr_.find(text) != std::string::npos; });
  }

  std::string out() const {
    std::lock_guard lock(mutex_);
    return stdout_;
  }
  std::string err() const {
    std::lock_guard lock(mutex_);
    return stderr_;
  }

 private:
  void drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      // Zero is end of file and negative an error; either ends this reader.
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      into.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
    close(fd);
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  // Guards stdout_ and stderr_; mutable so the const accessors can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_, stderr_;
  std::vector<std::thread> readers_;
};

}  // namespace test_support
