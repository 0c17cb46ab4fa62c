#pragma once
// A program run as a real child process, with its standard output and error
// collected for the test. Destroying it kills and reaps the child if needed.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plimsar::test {

class ServiceProcess {
 public:
  ServiceProcess(const std::string& program, const std::vector<std::string>& args);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // The first complete standard-output line (without its line feed) that
  // `match` accepts, waiting for it up to `timeout`.
  std::optional<std::string> wait_for_line(const std::function<bool(std::string_view)>& match,
                                           std::chrono::milliseconds timeout);
  std::vector<std::string> stdout_lines() const;
  std::string stderr_text() const;

  void send_signal(int signal_number) const;

  // The wait status once the child has ended, or nothing if it is still
  // running after `timeout`. Output is fully collected when this returns a status.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  void read_output(int out_fd, int err_fd);

  pid_t pid_ = -1;
  std::optional<int> wait_status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string partial_line_;
  std::vector<std::string> lines_;
  std::string stderr_;
  std::thread reader_;
};

}  // namespace plimsar::test
