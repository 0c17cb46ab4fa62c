/*
 * Implements the fixtures for process tests: a temporary directory, a scoped PATH replacement,
 * stubs that stand in for real tools and append a pid and command line per run, and readers for a
 * helper log of "up NAME PID PORT" and "term NAME SENDER" lines. Waiting functions reread the log
 * files from the start on every poll, so they need no position state. Teardown is scoped: Redirect
 * restores a descriptor, PathOverride restores PATH, and Reaper kills and reaps whatever a test
 * registered.
 */
#include "process_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <fstream>
#include <set>
#include <sstream>

#include "eventually.h"
#include "launched.h"
#include "tool_stubs.h"

namespace plimsar::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A missing file leaves the stream unopened, so the result is an empty string.
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The real tool, looked up on the current PATH before any override.
std::filesystem::path find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry stands for the current directory; the first executable match wins.
    const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // A non-fatal test failure; the bare name is returned so the test goes on.
  ADD_FAILURE() << name << " is not on the search path";
  return name;
}

}  // namespace

// The path comes from the PROCESS_TREE_HELPER macro.
std::filesystem::path helper_program() { return PROCESS_TREE_HELPER; }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plimsar-process-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored so a half-deleted tree never throws from a destructor.
  std::filesystem::remove_all(path_, ignored);
}

PathOverride::PathOverride(const std::string& value) {
  // Remembers whether PATH existed at all, so the destructor can tell an unset PATH from an empty
  // one.
  if (const char* old = std::getenv("PATH")) saved_ = old;
  ::setenv("PATH", value.c_str(), 1);
}

PathOverride::~PathOverride() {
  if (saved_) {
    ::setenv("PATH", saved_->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

RecordedTools::RecordedTools(const std::vector<std::string>& tools) : log_(dir_ / "tools.log") {
  for (const auto& tool : tools) {
    const auto real = find_tool(tool);
    test_support::write_recording_stub(dir_.path(), tool, log_, "$$ " + tool + " $*", real);
  }
  // PATH is replaced only after the loop, so find_tool above still sees the real tools rather than
  // the stubs.
  path_.emplace(dir_.path().string());
}

RecordedTools::~RecordedTools() = default;

std::vector<RecordedTools::Run> RecordedTools::runs() const {
  std::vector<Run> runs;
  for (const auto& line : lines_of(log_)) {
    const auto space = line.find(' ');
    // Each stub is given the template "$$ tool $*"; a log line "1234 ls -l" becomes pid 1234 and
    // command "ls -l".
    runs.push_back({static_cast<pid_t>(std::stol(line.substr(0, space))), line.substr(space + 1)});
  }
  return runs;
}

std::vector<std::string> RecordedTools::commands() const {
  std::vector<std::string> commands;
  for (const auto& run : runs()) commands.push_back(run.command);
  return commands;
}

std::map<std::string, Up> ProcessLog::wait_up(const std::vector<std::string>& names,
                                              std::chrono::milliseconds timeout) const {
  std::map<std::string, Up> up;
  const bool ready = test_support::eventually(
      [&] {
        // Rebuilt from the whole log each poll; a later up line for the same name replaces an
        // earlier one.
        up.clear();
        for (const auto& line : lines_of(path_)) {
          std::istringstream fields(line);
          std::string kind, name;
          Up entry;
          fields >> kind >> name >> entry.pid;
          if (kind != "up") continue;
          // Only up lines carry a port, so it is read after the kind check.
          fields >> entry.port;
          up[name] = entry;
        }
        return std::ranges::all_of(names, [&](const std::string& name) { return up.contains(name); });
      },
      timeout);
  // On timeout the partial map is still returned, after a non-fatal failure showing the log.
  if (!ready) ADD_FAILURE() << "helper processes not ready; log:\n" << read_file(path_);
  return up;
}

std::vector<Term> ProcessLog::terms() const {
  std::vector<Term> terms;
  for (const auto& line : lines_of(path_)) {
    std::istringstream fields(line);
    std::string kind;
    Term term;
    fields >> kind >> term.name >> term.sender;
    if (kind == "term") terms.push_back(term);
  }
  return terms;
}

std::vector<Term> ProcessLog::wait_terms(const std::vector<std::string>& names,
                                         std::chrono::milliseconds timeout) const {
  std::vector<Term> so_far;
  const bool all = test_support::eventually(
      [&] {
        so_far = terms();
        std::set<std::string> reported;
        for (const auto& term : so_far) reported.insert(term.name);
        // Ready once every name has at least one term line; repeats are kept in the result.
        return std::ranges::all_of(names, [&](const std::string& name) { return reported.contains(name); });
      },
      timeout);
  if (!all) ADD_FAILURE() << "missing SIGTERM reports; log:\n" << read_file(path_);
  return so_far;
}

// The dup keeps the target's old file so the destructor can put it back; nested redirects must end
// in reverse order.
Redirect::Redirect(int target, int source) : target_(target), saved_(::dup(target)) { ::dup2(source, target); }

Redirect::~Redirect() {
  ::dup2(saved_, target_);
  ::close(saved_);
}

pid_t spawn(const std::vector<std::string>& argv) {
  test_support::LaunchOptions options;
  options.args.assign(argv.begin() + 1, argv.end());
  options.capture_output = false;  // the helpers write to our own output
  // argv.at(0) throws on an empty vector; the remaining entries become the arguments.
  return test_support::start_unowned(argv.at(0), options);
}

Reaper::~Reaper() {
  // A negative pid signals the whole process group; foreign groups are only signalled, never
  // waited for.
  for (const pid_t leader : foreign_groups_) ::kill(-leader, SIGKILL);
  for (const pid_t leader : groups_) ::kill(-leader, SIGKILL);
  for (const pid_t pid : processes_) ::kill(pid, SIGKILL);
  // Reap the ones that are our children; for others waitpid fails at once.
  for (const auto* pids : {&groups_, &processes_}) {
    for (const pid_t pid : *pids) {
      int status = 0;
      // All signals go out before any wait, so these waits do not block on processes still alive;
      // EINTR restarts the wait.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

std::vector<std::string> sweep_commands(const std::vector<std::string>& steps, const std::map<std::string, Up>& up) {
  std::vector<std::string> commands;
  for (const auto& step : steps) {
    const auto space = step.find(' ');
    const std::string tool = step.substr(0, space);
    const std::string pid = std::to_string(up.at(step.substr(space + 1)).pid);
    // A step "pgrep server" with server at pid 4321 gives "pgrep -P 4321", and any other tool
    // gives "kill -TERM 4321"; up.at throws for a name not in the map.
    commands.push_back(tool == "pgrep" ? "pgrep -P " + pid : "kill -TERM " + pid);
  }
  return commands;
}

void expect_signalled_by_kill_runs(const std::vector<RecordedTools::Run>& runs, const std::map<std::string, Up>& up,
                                   const std::vector<Term>& terms) {
  std::map<std::string, pid_t> sender_of;
  for (const auto& term : terms) sender_of[term.name] = term.sender;
  for (const auto& run : runs) {
    if (!run.command.starts_with("kill -TERM ")) continue;
    const pid_t target = static_cast<pid_t>(std::stol(run.command.substr(run.command.rfind(' ') + 1)));
    for (const auto& [name, entry] : up) {
      if (entry.pid == target) {
        // A helper with no term line has sender 0 here, so its check fails.
        EXPECT_EQ(sender_of[name], run.pid) << name << " was not signalled by " << run.command;
      }
    }
  }
}

pid_t parent_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The last ')' ends the command name, which may itself hold spaces or parentheses; the state and
  // then the parent pid follow it.
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 1));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

bool is_running(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char state = stat[paren + 2];
  // A zombie (Z) or dead (X) process counts as not running, as does one whose stat file is gone.
  return state != 'Z' && state != 'X';
}

bool wait_child(pid_t pid, std::chrono::milliseconds timeout) {
  return test_support::eventually(
      [pid] {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        // ECHILD counts as done: the pid is not our child, or it was already reaped.
        return done == pid || (done < 0 && errno == ECHILD);
      },
      timeout);
}

}  // namespace plimsar::test
