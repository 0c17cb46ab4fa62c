// The exit never waits on something that may never finish: an output nobody
// reads, or process tools that hang. The real shell executable and the
// harness run with a stand-in service; each case measures from the quit
// request (Ctrl+Q, sent with xdotool as a user would) and checks the process
// table afterwards by the ids the stand-in's processes recorded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "e2e_support.h"
#include "path_tools.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::ShellRun;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Focuses the shell's window, then stamps the moment just before Ctrl+Q goes
// out; focusing first keeps xdotool's wait for the focus out of the figure.
Clock::time_point press_ctrl_q(Window window) {
  const std::string id = std::to_string(window);
  EXPECT_EQ(std::system(("xdotool windowfocus --sync " + id).c_str()), 0);
  const auto asked = Clock::now();
  EXPECT_EQ(std::system("xdotool key --clearmodifiers ctrl+q"), 0);
  return asked;
}

// The moment `pid` stopped running (it is still unreaped: our child), polled
// finely; nullopt when it still runs after `limit`.
std::optional<Clock::time_point> ended_at(pid_t pid, std::chrono::milliseconds limit) {
  if (!test_support::eventually([&] { return !e2e::alive(pid); }, limit, 2ms)) return std::nullopt;
  return Clock::now();
}

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

TEST(ExitBounds, AShellWhoseStandardOutputNobodyReadsQuitsWithinASecond) {
  // The forwarder's first write into the full pipe waits up to a second
  // before the output counts as stuck; the quit may come during that wait
  // or after it.
  const struct {
    const char* name;
    std::chrono::milliseconds after_pipe_full;
  } cases[] = {
      {"while a write into the full pipe waits", 0ms},
      {"once the output counts as stuck", 1500ms},
  };
  x11_probe::Display display;
  ASSERT_TRUE(display) << "no X display";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      Fd read_end{ends[0]}, write_end{ends[1]};
      ShellRun run;
      // The shipped executable: the harness writes report lines of its own,
      // which would block in the pipe too.
      run.install_programs(HELPER_SERVICE, PLIMSAR_EXE);
      run.shell = run.launch("flood-lines", e2e::shell_options({}, {{"HELPER_SERVICE_FLOOD_SECONDS", "60"}}, write_end.fd));
      write_end.reset();  // the shell holds the only writing end; we never read

      const auto window = display.find("Plimsar", 20s, run.shell->pid());
      ASSERT_TRUE(window) << run.shell->err();
      const auto pids = e2e::wait_for_roles(run.log, {"service"});
      ASSERT_EQ(pids.size(), 1u) << e2e::read_file(run.log);
      // Full: most of its 64 KiB taken (partly filled pages leave some room
      // unused) and no longer growing.
      int queued = 0, before = -1;
      ASSERT_TRUE(test_support::eventually(
          [&] {
            before = queued;
            return ::ioctl(read_end.fd, FIONREAD, &queued) == 0 && queued >= 48 * 1024 && queued == before;
          },
          20s, 100ms))
          << "the pipe never filled: " << queued << " bytes";
      std::this_thread::sleep_for(c.after_pipe_full);

      const auto asked = press_ctrl_q(*window);
      const auto ended = ended_at(run.shell->pid(), 20s);
      ASSERT_TRUE(ended) << "the shell still runs 20 s after the quit request";
      const auto exit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*ended - asked).count();
      std::cout << "[ measured ] " << c.name << ": Ctrl+Q -> shell ended " << exit_ms << " ms\n";
      EXPECT_LT(exit_ms, 1000);
      e2e::expect_clean_exit(*run.shell, 10s);
      EXPECT_TRUE(e2e::all_gone(e2e::pids_of(pids), 3s)) << e2e::read_file(run.log);
    }();
  }
}

TEST(ExitBounds, HangingPgrepAndLsofHideNothingAndHoldTheExitOnlyUntilTheDeadline) {
  x11_probe::Display display;
  ASSERT_TRUE(display) << "no X display";
  e2e::HangingTools tools({"pgrep", "lsof"});
  ShellRun run;
  run.install_programs(HELPER_SERVICE);
  run.shell = run.launch("tree", e2e::shell_options({"--report"},
                                                {{"PATH", tools.path()}}));
  ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
  const auto pids = e2e::wait_for_roles(run.log, {"service", "child", "grandchild"});
  ASSERT_EQ(pids.size(), 3u) << e2e::read_file(run.log);
  const auto window = display.find("Plimsar", 10s, run.shell->pid());
  ASSERT_TRUE(window);

  const auto asked = press_ctrl_q(*window);
  ASSERT_TRUE(test_support::eventually([&] { return !display.find("Plimsar", 0ms, run.shell->pid()); }, 20s, 5ms))
      << "the window is still shown";
  const auto hidden_ms = ms_since(asked);
  const auto ended = ended_at(run.shell->pid(), 30s);
  ASSERT_TRUE(ended) << "the shell still runs 30 s after the quit request";
  const auto exit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*ended - asked).count();
  std::cout << "[ measured ] hanging pgrep and lsof: Ctrl+Q -> window gone " << hidden_ms << " ms, shell ended "
            << exit_ms << " ms\n";
  EXPECT_LT(hidden_ms, 1000) << "the window waited for the cleanup";
  // The tool steps share one deadline of 2 s; the container's end follows.
  EXPECT_LT(exit_ms, 3000);

  ASSERT_NO_FATAL_FAILURE(e2e::expect_clean_exit(*run.shell, 10s));
  // The hanging pgrep did run and was ended at the deadline, which left no
  // time for lsof.
  const auto started = tools.started();
  EXPECT_TRUE(started.contains("pgrep")) << e2e::read_file(tools.runs);
  std::vector<pid_t> tool_pids;
  for (const auto& [tool, pid] : started) tool_pids.push_back(pid);
  EXPECT_TRUE(e2e::all_gone(tool_pids, 3s)) << "a hanging tool outlived the shell";
  // What the stuck tools could not find, the service's mark did.
  EXPECT_TRUE(e2e::all_gone(e2e::pids_of(pids), 3s)) << e2e::read_file(run.log);
}

// The quit's tool steps share one deadline (2 s); what they leave, the
// container ends. However large the family and whatever the tools do, the
// shell is gone within the deadline and a second, and so is the family.
TEST(ExitBounds, AQuitEndsWithinItsDeadlineWhateverTheFamilyAndTheTools) {
  const struct {
    const char* name;
    const char* mode;
    std::vector<std::string> hanging_tools;
    const char* last_role;
    const char* stalled_start = nullptr;  // a tool whose start never completes
  } cases[] = {
      {"300 children", "many-children", {}, "child299"},
      {"a kill that hangs", "tree", {"kill"}, "grandchild"},
      {"a pgrep whose start stalls", "tree", {}, "grandchild", "pgrep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      e2e::HangingTools tools(c.hanging_tools);
      ShellRun run;
      run.install_programs(HELPER_SERVICE);
      const auto wrapper = c.stalled_start
                               ? run.script("stall.sh", std::string("exec '") + STALLED_EXEC + "' " + c.stalled_start + " \"$@\"")
                               : std::filesystem::path();
      run.shell = run.launch(c.mode,
                             e2e::shell_options({"--report"}, {{"PATH", tools.path()}}),
                             wrapper);
      ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 60s)) << run.shell->out();
      const auto family = e2e::wait_for_roles(run.log, {"service", c.last_role});
      ASSERT_TRUE(family.contains("service") && family.contains(c.last_role)) << e2e::read_file(run.log);

      const auto asked = std::chrono::steady_clock::now();
      run.shell->signal(SIGTERM);
      const auto ended = ended_at(run.shell->pid(), 30s);
      ASSERT_TRUE(ended) << "the shell still runs 30 s after the quit request";
      const auto exit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*ended - asked).count();
      std::cout << "[ measured ] " << c.name << ": quit request -> shell ended " << exit_ms << " ms\n";
      EXPECT_LT(exit_ms, 3000);
      e2e::expect_clean_exit(*run.shell, 10s);
      EXPECT_TRUE(e2e::all_gone(e2e::pids_of(family), 1s)) << e2e::read_file(run.log);
      if (c.stalled_start) {
        EXPECT_NE(run.shell->err().find(std::string("holding the start of ") + c.stalled_start), std::string::npos)
            << "the stall was never reached: " << run.shell->err();
      }
    }();
  }
}

}  // namespace
