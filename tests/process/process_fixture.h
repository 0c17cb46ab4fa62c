#pragma once
// Shared pieces of the process tests: temporary directories, the search path
// pointed at recording wrappers of the real tools, trees of the helper
// program and the logs they write, and cleanup of every process started.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plimsar::test {

// The helper program built beside the tests (process_tree_helper.cc).
std::filesystem::path helper_program();

// A fresh directory under the system's temporary directory, removed with all
// its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets PATH for the lifetime of the object and restores the previous value.
class PathOverride {
 public:
  explicit PathOverride(const std::string& value);
  ~PathOverride();
  PathOverride(const PathOverride&) = delete;
  PathOverride& operator=(const PathOverride&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A directory that PATH points to while this object lives, holding for each
// named tool a recording wrapper: a two-line shell script that appends
// "<its pid> <tool> <arguments>" to a log and then execs the real tool found
// on the original PATH, so the real tool runs with the same pid. The log shows
// which tool runs happened, in order, and which kill process sent what.
class RecordedTools {
 public:
  explicit RecordedTools(const std::vector<std::string>& tools = {"ps", "pgrep", "kill", "lsof"});
  ~RecordedTools();
  RecordedTools(const RecordedTools&) = delete;
  RecordedTools& operator=(const RecordedTools&) = delete;

  struct Run {
    pid_t pid;
    std::string command;  // "pgrep -P 123"
  };
  std::vector<Run> runs() const;
  // The commands alone, in order.
  std::vector<std::string> commands() const;

 private:
  TempDir dir_;
  std::filesystem::path log_;
  std::optional<PathOverride> path_;
};

// What the helper processes wrote to their log.
struct Up {
  pid_t pid = 0;
  int port = 0;  // listeners only
};
struct Term {
  std::string name;
  pid_t sender = 0;
};
class ProcessLog {
 public:
  explicit ProcessLog(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // Waits until every name in `names` reported ready; fails the test (and
  // returns what arrived) after `timeout`.
  std::map<std::string, Up> wait_up(const std::vector<std::string>& names,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until every name in `names` reported SIGTERM; returns all reports
  // so far.
  std::vector<Term> wait_terms(const std::vector<std::string>& names,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::vector<Term> terms() const;

 private:
  std::filesystem::path path_;
};

// Points one of our standard descriptors somewhere else for a while.
class Redirect {
 public:
  Redirect(int target, int source);
  ~Redirect();
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int target_;
  int saved_;
};

// Starts `argv` (argv[0] a path) as our child with our standard streams.
pid_t spawn(const std::vector<std::string>& argv);

// SIGKILLs each registered process group and process on destruction and reaps
// the ones that are our children, so no test leaves anything running, pass or
// fail.
class Reaper {
 public:
  Reaper() = default;
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  void group(pid_t leader) { groups_.push_back(leader); }
  void process(pid_t pid) { processes_.push_back(pid); }
  // A group whose leader someone else reaps (the child-process facility):
  // killed, but not waited for, so as not to take its exit from its owner.
  void group_reaped_elsewhere(pid_t leader) { foreign_groups_.push_back(leader); }

 private:
  std::vector<pid_t> groups_;
  std::vector<pid_t> foreign_groups_;
  std::vector<pid_t> processes_;
};

// The expected tool runs of a sweep, written as "pgrep X" and "kill X" for the
// helper process named X, as the command lines the wrappers record.
std::vector<std::string> sweep_commands(const std::vector<std::string>& steps, const std::map<std::string, Up>& up);

// Checks that each helper process that a recorded kill run named reported its
// SIGTERM as sent by that very kill process. Together with the order of the
// runs this gives the order in which the processes were signalled.
void expect_signalled_by_kill_runs(const std::vector<RecordedTools::Run>& runs, const std::map<std::string, Up>& up,
                                   const std::vector<Term>& terms);

// The parent of `pid` as the kernel reports it, or -1.
pid_t parent_of(pid_t pid);

// True while `pid` exists and has not ended (a zombie counts as ended).
bool is_running(pid_t pid);

// Waits until `pid`, our child, has ended, and reaps it; false on timeout.
bool wait_child(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace plimsar::test
