// A child process whose behaviour the tests choose: it runs its arguments as a
// list of steps, in order, and exits with status 0 after the last one.
//
//   out BYTES     write BYTES to standard output in one write
//   err BYTES     write BYTES to standard error in one write
//   lines N       write "out I\n" and "err I\n" for I in 0..N-1
//   sleep MS      sleep MS milliseconds
//   env NAME      write the value of NAME and "\n", or "(unset)\n"
//   fds           write the open descriptors, e.g. "0 1 2\n"
//   stdin         read standard input to its end, then write "stdin closed\n"
//   exit CODE     exit with CODE
//   signal N      kill itself with signal N
//   orphan        start "child_helper sleep 30000" through the child-process
//                 facility, write its pid and "\n", and exit at once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/child_process.h"
#include "framework/paths.h"

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) std::_Exit(120);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) std::_Exit(121);
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
  return text + "\n";
}

void start_orphan() {
  auto program = fw::program_beside_executable("child_helper");
  if (!program) std::_Exit(122);
  auto spawned = fw::Command(*program).args({"sleep", "30000"}).spawn();
  if (!spawned) std::_Exit(123);
  write_all(1, std::to_string(spawned->child.pid()) + "\n");
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& step = args[i];
    const auto operand = [&]() -> const std::string& {
      if (i + 1 >= args.size()) std::_Exit(124);
      return args[++i];
    };
    if (step == "out") {
      write_all(1, operand());
    } else if (step == "err") {
      write_all(2, operand());
    } else if (step == "lines") {
      const int count = std::stoi(operand());
      for (int n = 0; n < count; ++n) {
        write_all(1, "out " + std::to_string(n) + "\n");
        write_all(2, "err " + std::to_string(n) + "\n");
      }
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(operand())));
    } else if (step == "env") {
      const char* value = std::getenv(operand().c_str());
      write_all(1, value ? std::string(value) + "\n" : std::string("(unset)\n"));
    } else if (step == "fds") {
      write_all(1, open_descriptors());
    } else if (step == "stdin") {
      char buffer[256];
      while (::read(0, buffer, sizeof buffer) > 0) {
      }
      write_all(1, "stdin closed\n");
    } else if (step == "exit") {
      std::_Exit(std::stoi(operand()));
    } else if (step == "signal") {
      ::kill(::getpid(), std::stoi(operand()));
      ::pause();
    } else if (step == "orphan") {
      start_orphan();
    } else {
      std::_Exit(125);
    }
  }
  return 0;
}
