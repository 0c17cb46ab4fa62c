#pragma once
// The one way tests and benchmarks start a program: arguments, changes to our
// environment, standard input from /dev/null, standard output and error
// captured (stdout also as lines stamped on arrival) or left as ours, waiting
// with a limit, signals. Test and benchmark code only.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// CLOCK_MONOTONIC in nanoseconds: one clock for every process on the machine,
// so stamps taken by different programs can be subtracted.
int64_t monotonic_ns();

struct LaunchOptions {
  std::vector<std::string> args;
  // Set on top of our environment, or removed where the value is nullopt.
  std::map<std::string, std::optional<std::string>> env;
  // False: the program writes to our own standard output and error.
  bool capture_output = true;
  // When set (and output is captured), standard error is appended to this
  // file instead of being captured.
  std::filesystem::path stderr_file;
  // When not -1, standard output goes to this descriptor (a file, or a pipe
  // the test reads at its own pace or never) instead of being captured.
  int stdout_fd = -1;
};

// Starts `program` as `options` say (output is never captured here). The
// caller owns the process id and reaps it. Throws std::system_error when the
// program cannot be started.
pid_t start_unowned(const std::filesystem::path& program, const LaunchOptions& options = {});

struct OutputLine {
  int64_t at_ns = 0;  // monotonic_ns() when the read that completed the line returned
  std::string text;   // without its line feed
};

// A program we started and own: destroying this kills it if it still runs,
// reaps it and stops reading its output.
class Launched {
 public:
  // Throws std::system_error when the program cannot be started.
  Launched(const std::filesystem::path& program, LaunchOptions options);
  Launched(const std::filesystem::path& program, std::vector<std::string> args,
           std::map<std::string, std::optional<std::string>> env = {})
      : Launched(program, LaunchOptions{std::move(args), std::move(env), true, {}, -1}) {}
  ~Launched();
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  pid_t pid() const { return pid_; }
  // Stamped (monotonic_ns) just before the program was started.
  int64_t started_ns() const { return started_ns_; }

  // Sends `number` unless the program was reaped already (its id may be
  // someone else's by then).
  void signal(int number) const;

  // The raw wait status once the program has ended within `limit`. When it
  // returns a status, what the program wrote is collected too, unless a
  // process it left behind keeps its output open past the limit.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

  // Asks the program to end with SIGTERM and forces it with SIGKILL when it
  // has not ended within `grace`. True when it ended on its own.
  bool stop(std::chrono::milliseconds grace);

  std::string out() const;
  std::string err() const;
  // The complete lines of standard output so far.
  std::vector<std::string> out_lines() const;

  // Waits until standard output (or error) holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit);
  bool wait_for_error_output(const std::string& text, std::chrono::milliseconds limit);

  // The first complete standard-output line `match` accepts, waiting for it up
  // to `limit`; gives up early once standard output has ended.
  std::optional<OutputLine> wait_for_line(const std::function<bool(std::string_view)>& match,
                                          std::chrono::milliseconds limit);
  // The first line that holds `text`.
  std::optional<OutputLine> wait_for_line(const std::string& text, std::chrono::milliseconds limit);

 private:
  void read_output(int out_fd, int err_fd, int stop_fd);
  bool reap(std::chrono::milliseconds limit);  // true once status_ holds the wait status
  bool output_ended() const;  // with mutex_ held

  pid_t pid_ = -1;
  int64_t started_ns_ = 0;
  int stop_fd_ = -1;  // an eventfd, written to end the reader early
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> status_;
  std::string out_, err_, partial_line_;
  std::vector<OutputLine> lines_;
  int open_streams_ = 0;
  std::thread reader_;
};

}  // namespace test_support
