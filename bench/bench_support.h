#pragma once
// What the benchmark programs share: one system-wide clock, summaries of a set
// of timings, how they start a program (through the tests' launcher), and
// finding, measuring and ending the processes below us. Benchmark code only.

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "launched.h"

namespace bench {

using namespace std::chrono_literals;

// CLOCK_MONOTONIC in nanoseconds: one clock for every process on the machine,
// so stamps taken by different programs can be subtracted.
inline int64_t now_ns() { return test_support::monotonic_ns(); }

// What is left of the time until `deadline_ns`, for waits with a limit.
inline std::chrono::milliseconds until(int64_t deadline_ns) {
  return std::chrono::milliseconds(std::max<int64_t>(0, (deadline_ns - now_ns()) / 1'000'000));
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
  std::vector<ProcInfo> left;
  const bool ended = test_support::eventually(
      [&] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        left = descendants(getpid());
        std::erase_if(left, [](const ProcInfo& p) { return p.state == 'Z'; });
        return left.empty();
      },
      grace);
  std::vector<std::string> killed;
  if (ended) return killed;
  for (const auto& p : left) {
    killed.push_back(p.comm + " (" + std::to_string(p.pid) + ")");
    kill(p.pid, SIGKILL);
  }
  // Killed processes are ours or reparented to us: reap them, bounded.
  test_support::eventually([] { return waitpid(-1, nullptr, WNOHANG) < 0; }, 5s, 5ms);
  return killed;
}

// --- Starting a program --------------------------------------------------------

// How the benchmarks start a program: `env` on top of ours, standard output
// read as lines stamped on arrival, standard error appended to `stderr_path`.
inline test_support::LaunchOptions launch_options(const std::map<std::string, std::string>& env,
                                                  const std::filesystem::path& stderr_path) {
  test_support::LaunchOptions options;
  for (const auto& [name, value] : env) options.env[name] = value;
  options.stderr_file = stderr_path;
  return options;
}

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
