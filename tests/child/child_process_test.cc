// The child-process facility against real processes: the helper program,
// started beside this test binary the way the shell starts its sidecar.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "child_fixture.h"
#include "eventually.h"
#include "framework/paths.h"

namespace child_test {
namespace {

namespace fs = std::filesystem;

// Each test gets a runtime with two worker threads, on which collect drains event streams.
class ChildProcess : public ::testing::Test {
 protected:
  fw::Runtime runtime{2};
};

// Directory of the running test binary, where helper() finds child_helper.
fs::path test_dir() { return fw::current_exe().value().parent_path(); }

// The state letter of /proc/<pid>/stat, or nothing once the process is gone.
std::optional<char> process_state(uint32_t pid) {
  std::string text;
  try {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // Reaped between the open and the read: the read fails with ESRCH.
    return std::nullopt;
  }
  // The process name inside the parentheses may itself contain ')', so the last one is used. The
  // state letter follows one space later, as in "123 (child_helper) S 1 …", which gives 'S'. Text
  // that could not be read stays empty, which the bounds check turns into nothing.
  const auto paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return std::nullopt;
  return text[paren + 2];
}

struct LineCase {
  const char* name;
  std::vector<std::string> chunks;  // each written at once, 100 ms apart
  std::vector<std::string> lines;
};

// Each chunk reaches the pipe as one write, and chunks are 100 ms apart so they tend to arrive in
// separate reads. The expected lines show how pieces are joined and when a carriage return ends a
// line.
TEST_F(ChildProcess, SplitsOutputIntoLines) {
  const LineCase cases[] = {
      {"line feed", {"hello\n"}, {"hello\n"}},
      {"empty lines", {"\n\n"}, {"\n", "\n"}},
      {"carriage return alone", {"50%\r100%\r"}, {"50%\r", "100%\r"}},
      {"carriage return and line feed", {"a\r\nb\r\n"}, {"a\r\n", "b\r\n"}},
      {"no final terminator", {"one\ntwo"}, {"one\n", "two"}},
      {"invalid UTF-8 kept as bytes", {"\xff\xfe ok\n"}, {"\xff\xfe ok\n"}},
      // A carriage return ends a line only when no line feed is at hand with it.
      {"carriage return before a line feed in the same read", {"a\rb\n"}, {"a\rb\n"}},
      {"carriage return whose line feed comes later", {"a\r", "\nb\n"}, {"a\r", "\n", "b\n"}},
      {"line written in two pieces", {"par", "tial\n"}, {"partial\n"}},
      {"no output", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> steps;
    for (const auto& chunk : c.chunks) {
      // Chunks {"par", "tial\n"} become the steps out par sleep 100 out tial\n.
      if (!steps.empty()) steps.insert(steps.end(), {"sleep", "100"});
      steps.insert(steps.end(), {"out", chunk});
    }
    auto spawned = start(steps);
    EXPECT_TRUE(spawned);
    if (!spawned) continue;
    const auto outcome = collect(runtime, std::move(spawned->events));
    EXPECT_EQ(outcome.stdout_lines(), c.lines);
    EXPECT_EQ(outcome.stderr_lines(), std::vector<std::string>{});
    EXPECT_EQ(outcome.termination(), (fw::Terminated{0, std::nullopt}));
  }
}

TEST_F(ChildProcess, KeepsStandardErrorApartFromStandardOutput) {
  auto spawned = start({"out", "to stdout\n", "err", "to stderr\n", "out", "again\n", "err", "tail"});
  ASSERT_TRUE(spawned);
  const auto outcome = collect(runtime, std::move(spawned->events));
  EXPECT_EQ(outcome.stdout_lines(), (std::vector<std::string>{"to stdout\n", "again\n"}));
  EXPECT_EQ(outcome.stderr_lines(), (std::vector<std::string>{"to stderr\n", "tail"}));
}

TEST_F(ChildProcess, SetsOneVariableAndInheritsTheRest) {
  constexpr const char* kName = "PLIMSAR_CHILD_TEST_VAR";
  struct Case {
    const char* name;
    std::optional<std::string> inherited;
    std::optional<std::string> set;
    std::string seen;
  };
  const Case cases[] = {
      {"set, bytes that are not UTF-8", std::nullopt, std::string("a\xff\xfe b\x80"), "a\xff\xfe b\x80\n"},
      {"set over an inherited value", std::string("ours"), std::string("theirs"), "theirs\n"},
      {"inherited when not set", std::string("from the parent"), std::nullopt, "from the parent\n"},
      {"absent when neither", std::nullopt, std::nullopt, "(unset)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parent's own environment is set before the spawn to test inheritance and cleared right
    // after it, so later cases and other tests never see the variable.
    if (c.inherited) {
      ::setenv(kName, c.inherited->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
    // HOME is asked for second, to show that setting one variable keeps the rest of the inherited
    // environment.
    auto command = helper({"env", kName, "env", "HOME"});
    if (c.set) command.env(kName, *c.set);
    auto spawned = command.spawn();
    ::unsetenv(kName);
    EXPECT_TRUE(spawned) << spawned.error().one_line();
    if (!spawned) continue;
    const auto outcome = collect(runtime, std::move(spawned->events));
    const char* home = std::getenv("HOME");
    EXPECT_EQ(outcome.stdout_lines(), (std::vector<std::string>{c.seen, home ? std::string(home) + "\n" : "(unset)\n"}));
  }
}

TEST_F(ChildProcess, ReportsExitCodeOrSignal) {
  struct Case {
    std::vector<std::string> steps;
    fw::Terminated expected;
  };
  // Each case expects exactly one of code and signal.
  const Case cases[] = {
      {{"exit", "0"}, {0, std::nullopt}},
      {{"exit", "3"}, {3, std::nullopt}},
      {{"signal", "9"}, {std::nullopt, 9}},
      {{"signal", "15"}, {std::nullopt, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps[0] + " " + c.steps[1]);
    auto spawned = start(c.steps);
    EXPECT_TRUE(spawned);
    if (!spawned) continue;
    const auto outcome = collect(runtime, std::move(spawned->events));
    EXPECT_EQ(outcome.termination(), c.expected);
    EXPECT_TRUE(outcome.ended);
  }
}

TEST_F(ChildProcess, TerminationComesAfterEveryLineAndEndsTheStream) {
  // More than a pipe buffer on each stream, and an exit while lines are still
  // unread, so a termination sent on the reap alone would overtake them.
  constexpr int kLines = 20000;
  // Each stream gets 20000 lines of six to ten bytes, and exit 7 follows the last write at once.
  auto spawned = start({"lines", std::to_string(kLines), "exit", "7"});
  ASSERT_TRUE(spawned);
  const auto outcome = collect(runtime, std::move(spawned->events));
  std::vector<std::string> out, err;
  for (int n = 0; n < kLines; ++n) {
    out.push_back("out " + std::to_string(n) + "\n");
    err.push_back("err " + std::to_string(n) + "\n");
  }
  EXPECT_EQ(outcome.stdout_lines(), out);
  EXPECT_EQ(outcome.stderr_lines(), err);
  EXPECT_EQ(outcome.termination(), (fw::Terminated{7, std::nullopt}));
  // 40001 events: one per line on each stream plus the single termination, and nothing else.
  EXPECT_EQ(outcome.events.size(), 2u * kLines + 1);
  EXPECT_TRUE(outcome.ended);
}

TEST_F(ChildProcess, StartsByAbsolutePathAndKillEndsIt) {
  auto spawned = start({"sleep", "30000"});
  ASSERT_TRUE(spawned);
  const uint32_t pid = spawned->child.pid();
  ASSERT_GT(pid, 0u);

  // The process table shows the absolute path followed by the arguments.
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string seen((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  // cmdline separates arguments with NUL and ends with one. The length 13 (7 bytes for
  // "\0sleep\0", 6 for "30000\0") is passed explicitly because the embedded NULs would otherwise
  // cut the literal at the first.
  EXPECT_EQ(seen, (test_dir() / "child_helper").string() + std::string("\0sleep\0" "30000\0", 13));

  const auto started = std::chrono::steady_clock::now();
  // kill consumes the handle; the elapsed-time bound shows that the 30 s sleep was cut short.
  EXPECT_TRUE(std::move(spawned->child).kill().has_value());
  const auto outcome = collect(runtime, std::move(spawned->events));
  EXPECT_EQ(outcome.termination(), (fw::Terminated{std::nullopt, SIGKILL}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(ChildProcess, KillAfterTheChildWasReapedDoesNothing) {
  auto spawned = start({"exit", "0"});
  ASSERT_TRUE(spawned);
  const auto outcome = collect(runtime, std::move(spawned->events));
  ASSERT_EQ(outcome.termination(), (fw::Terminated{0, std::nullopt}));
  // Killing a child that has already been reaped still reports success.
  EXPECT_TRUE(std::move(spawned->child).kill().has_value());
}

TEST_F(ChildProcess, DroppingTheHandleClosesStdinAndLeavesTheChildRunning) {
  auto spawned = start({"stdin", "sleep", "200", "out", "still running\n"});
  ASSERT_TRUE(spawned);
  { const fw::Child dropped = std::move(spawned->child); }
  const auto outcome = collect(runtime, std::move(spawned->events));
  EXPECT_EQ(outcome.stdout_lines(), (std::vector<std::string>{"stdin closed\n", "still running\n"}));
  EXPECT_EQ(outcome.termination(), (fw::Terminated{0, std::nullopt}));
}

TEST_F(ChildProcess, PassesNoOtherDescriptorToTheChild) {
  const int inheritable = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are taken, so this one is at least 3 and would show in the helper's listing
  // if it leaked.
  ASSERT_GE(inheritable, 3);
  auto spawned = start({"fds"});
  ::close(inheritable);
  ASSERT_TRUE(spawned);
  const auto outcome = collect(runtime, std::move(spawned->events));
  // The helper leaves out the descriptor its own directory listing uses.
  EXPECT_EQ(outcome.stdout_lines(), (std::vector<std::string>{"0 1 2\n"}));
}

TEST_F(ChildProcess, OutlivesTheThreadThatStartedIt) {
  // The kernel's parent-death signal follows the thread that forked; a child
  // started from a short-lived thread must not die with that thread.
  std::optional<fw::Result<fw::Spawned>> spawned;
  // The spawning thread is joined before the child's 500 ms sleep ends, so the child outlives it.
  std::thread([&] { spawned = helper({"sleep", "500", "out", "alive\n"}).spawn(); }).join();
  ASSERT_TRUE(*spawned) << (*spawned).error().one_line();
  const auto outcome = collect(runtime, std::move((*spawned)->events));
  EXPECT_EQ(outcome.stdout_lines(), (std::vector<std::string>{"alive\n"}));
  EXPECT_EQ(outcome.termination(), (fw::Terminated{0, std::nullopt}));
}

TEST_F(ChildProcess, DiesWithTheProcessThatStartedIt) {
  // The helper starts a sleeping grandchild through the facility and exits.
  auto spawned = start({"orphan"});
  ASSERT_TRUE(spawned);
  const auto outcome = collect(runtime, std::move(spawned->events));
  ASSERT_EQ(outcome.stdout_lines().size(), 1u);
  // The helper's only stdout line is the grandchild's pid followed by a line feed, where stoul
  // stops.
  const auto grandchild = static_cast<uint32_t>(std::stoul(outcome.stdout_lines()[0]));

  const bool gone = test_support::eventually(
      [&] {
        const std::optional<char> state = process_state(grandchild);
        // A zombie ('Z') counts as gone: it is dead, and only its table entry remains.
        return !state || *state == 'Z';
      },
      5s);
  // A surviving grandchild is killed so that its 30 s sleep does not outlast the test.
  if (!gone) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
  EXPECT_TRUE(gone) << "grandchild " << grandchild << " outlived its parent";
}

TEST_F(ChildProcess, AwaitingEventsLeavesTheWorkerFree) {
  // One worker thread: a slow child's next() must not hold it while a fast
  // child's events wait to be read.
  fw::Runtime single{1};
  auto slow = start({"sleep", "3000"});
  auto fast = start({"out", "quick\n"});
  ASSERT_TRUE(slow && fast);
  auto slow_done = boost::asio::co_spawn(single.executor(), drain(std::move(slow->events)), boost::asio::use_future);
  auto fast_done = boost::asio::co_spawn(single.executor(), drain(std::move(fast->events)), boost::asio::use_future);
  // The fast child must finish within 2 s while the slow one sleeps 3 s, which holds only if the
  // single worker is not blocked inside the slow stream's next().
  ASSERT_EQ(fast_done.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(slow_done.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(fast_done.get().stdout_lines(), (std::vector<std::string>{"quick\n"}));
  // Killing the slow child ends its stream, so slow_done resolves with SIGKILL.
  EXPECT_TRUE(std::move(slow->child).kill().has_value());
  ASSERT_EQ(slow_done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(slow_done.get().termination(), (fw::Terminated{std::nullopt, SIGKILL}));
}

TEST_F(ChildProcess, DroppingTheStreamLetsTheChildRunToItsEnd) {
  auto spawned = start({"lines", "20000", "sleep", "100"});
  ASSERT_TRUE(spawned);
  const uint32_t pid = spawned->child.pid();
  { const fw::EventStream dropped = std::move(spawned->events); }
  // The readers keep draining the pipes, so the child is not blocked on a full
  // pipe and exits; the waiter reaps it, and with that its process id is gone.
  EXPECT_TRUE(test_support::eventually([&] { return !process_state(pid); }, 10s)) << "child " << pid << " was not reaped";
  // By now the child is reaped, so this kill must still report success.
  EXPECT_TRUE(std::move(spawned->child).kill().has_value());
}

TEST_F(ChildProcess, FailsToStartWithTheSystemsReason) {
  // The directory name includes this process's pid, so concurrent runs do not share it.
  const fs::path dir = fs::temp_directory_path() / ("plimsar-child-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path not_executable = dir / "not_executable";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  // Only the owner read and write bits are set, so executing the file is refused.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    fs::path program;
    std::string reason;
  };
  // The first case expects no file of that name beside the test binary.
  const Case cases[] = {
      {test_dir() / "kestovar_sidecar", "No such file or directory"},
      {not_executable, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto spawned = fw::Command(c.program).args({"--port", "1"}).spawn();
    EXPECT_FALSE(spawned);
    if (spawned) continue;
    // The message puts the path in curly quotes and gives the system's text for the error in
    // parentheses.
    EXPECT_EQ(spawned.error().one_line(),
              "Failed to execute child process \u201c" + c.program.string() + "\u201d (" + c.reason + ")");
  }
  // Reached after every case, since failures inside the loop are EXPECTs and do not return early.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace child_test
