#pragma once
// What the benchmark programs share: one system-wide clock, summaries of a set
// of timings, starting a program with its output stamped line by line, and
// finding, measuring and ending the processes below us. Benchmark code only.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

using namespace std::chrono_literals;

// CLOCK_MONOTONIC in nanoseconds: one clock for every process on the machine,
// so stamps taken by different programs can be subtracted.
inline int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

inline double ms_between(int64_t from_ns, int64_t to_ns) { return static_cast<double>(to_ns - from_ns) / 1e6; }

struct Summary {
  std::size_t count = 0;
  double median = 0, p95 = 0, min = 0, max = 0;
};

// The median, and the 95th percentile by nearest rank (with fewer than 20
// values that is the largest one).
inline Summary summarize(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::ranges::sort(values);
  const std::size_t n = values.size();
  s.count = n;
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
  s.p95 = values[std::max<std::size_t>(rank, 1) - 1];
  s.min = values.front();
  s.max = values.back();
  return s;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// --- Processes below us --------------------------------------------------------

struct ProcInfo {
  pid_t pid = 0, ppid = 0;
  char state = '?';
  std::string comm;
};

inline std::optional<ProcInfo> proc_info(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || stat.size() < close + 5) return std::nullopt;
  ProcInfo info;
  info.pid = pid;
  info.comm = stat.substr(open + 1, close - open - 1);
  info.state = stat[close + 2];
  info.ppid = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
  return info;
}

inline std::vector<ProcInfo> process_table() {
  std::vector<ProcInfo> table;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (auto info = proc_info(static_cast<pid_t>(std::stol(name)))) table.push_back(std::move(*info));
  }
  return table;
}

// Every process below `root`, through the parent ids in /proc.
inline std::vector<ProcInfo> descendants(pid_t root) {
  const auto table = process_table();
  std::vector<ProcInfo> found;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& info : table) {
      if (info.ppid == parent) {
        found.push_back(info);
        frontier.push_back(info.pid);
      }
    }
  }
  return found;
}

// Alive means running: a zombie runs nothing and holds no port.
inline bool alive(pid_t pid) {
  const auto info = proc_info(pid);
  return info && info->state != 'Z' && info->state != 'X';
}

// Resident memory (VmRSS) in MiB; nothing once the process is gone.
inline std::optional<double> rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return std::nullopt;
}

// Orphans of the programs we start come to us instead of to init, so every
// process we caused stays visible below us and can be ended and reaped.
inline void become_subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

// A reader of our output that goes away (| head) must not kill us before we
// have ended what we started; the figures are lost, the cleanup is not.
inline void survive_closed_output() { signal(SIGPIPE, SIG_IGN); }

// Ends whatever still runs below us: a grace period for processes on their
// way out, then SIGKILL, and reaps them. Returns the names of those that had
// to be killed, so a benchmark can say when something outlived its parent.
// Only for moments when no child of ours is waited for elsewhere.
inline std::vector<std::string> end_leftovers(std::chrono::milliseconds grace = 2000ms) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<std::string> killed;
  for (;;) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    auto left = descendants(getpid());
    std::erase_if(left, [](const ProcInfo& p) { return p.state == 'Z'; });
    if (left.empty()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      for (const auto& p : left) {
        killed.push_back(p.comm + " (" + std::to_string(p.pid) + ")");
        kill(p.pid, SIGKILL);
      }
      // Killed processes are ours or reparented to us: reap them, bounded.
      const auto reap_deadline = std::chrono::steady_clock::now() + 5s;
      while (waitpid(-1, nullptr, WNOHANG) >= 0 && std::chrono::steady_clock::now() < reap_deadline) {
        std::this_thread::sleep_for(5ms);
      }
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  return killed;
}

// --- Starting a program --------------------------------------------------------

struct StampedLine {
  int64_t at_ns;  // when the read that completed the line returned
  std::string text;
};

// A program we start, with its standard output read line by line and each
// line stamped on arrival. Standard error goes to `stderr_path`.
class Process {
 public:
  Process(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {},
          const std::filesystem::path& stderr_path = "/dev/null") {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);

    std::vector<std::string> argv_storage{program.string()};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (const auto eq = entry.find('='); eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) merged[name] = value;
    std::vector<std::string> env_storage;
    for (const auto& [name, value] : merged) env_storage.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    started_ns_ = now_ns();
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }

  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      wait_for_exit(10s);
    }
    if (reader_.joinable()) reader_.join();
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Stamped just before the program was executed.
  int64_t started_ns() const { return started_ns_; }

  // The first line that holds `text`, waiting for it until `timeout`.
  std::optional<StampedLine> wait_for_line(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<StampedLine> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& line : lines_) {
        if (line.text.find(text) != std::string::npos) {
          found = line;
          return true;
        }
      }
      return eof_;
    });
    return found;
  }

  bool wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || (done < 0 && errno == ECHILD)) exited_ = true;
      else if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Asks the program to end with SIGTERM, as a session does, and forces it
  // with SIGKILL when it has not ended within `grace`. True when it ended on
  // its own.
  bool stop(std::chrono::milliseconds grace = 10s) {
    if (pid_ <= 0 || exited_) return true;
    kill(pid_, SIGTERM);
    if (wait_for_exit(grace)) return true;
    kill(pid_, SIGKILL);
    wait_for_exit(10s);
    return false;
  }

 private:
  void read_lines(int fd) {
    char buffer[4096];
    std::string partial;
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      const int64_t at = now_ns();
      partial.append(buffer, static_cast<std::size_t>(n));
      std::lock_guard lock(mutex_);
      for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
        lines_.push_back({at, partial.substr(0, end)});
        partial.erase(0, end + 1);
      }
      changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    eof_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int64_t started_ns_ = 0;
  bool exited_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StampedLine> lines_;
  bool eof_ = false;
  std::thread reader_;
};

// A directory under /tmp removed with everything in it when we are done.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// "--runs N" from the command line, else `fallback`; at least 1, at most 100.
inline int runs_from_args(int argc, char** argv, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") return std::clamp(std::atoi(argv[i + 1]), 1, 100);
  }
  return fallback;
}

}  // namespace bench
