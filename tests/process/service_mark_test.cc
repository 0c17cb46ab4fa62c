// Finding the service's family by the mark in its environment, on real
// processes: leftovers of shells that no longer run are ended, a running
// shell's family and unmarked processes are not, and a process that ignores
// SIGTERM still goes after the grace.

#include "kestovar_sidecar/service_mark.h"

#include <unistd.h>

#include <gtest/gtest.h>


#include "framework/paths.h"
#include "framework/process_table.h"
#include "eventually.h"
#include "process_fixture.h"
#include "texts.h"

namespace plimsar {
namespace {

using namespace std::chrono_literals;
using test::ProcessLog;
using test::TempDir;

// Starts a helper tree whose root carries `mark` in its environment (through
// env(1), which execs in place); nothing when `mark` is empty.
pid_t spawn_tree(const ProcessLog& log, const std::string& shape, const std::optional<ServiceMark>& mark,
                 test::Reaper& reaper) {
  std::vector<std::string> argv;
  if (mark) argv = {"/usr/bin/env", std::string(text::kServiceMarkVar) + "=" + format_service_mark(*mark)};
  for (const std::string& arg : {test::helper_program().string(), std::string("tree"), log.path().string(), shape}) {
    argv.push_back(arg);
  }
  const pid_t root = test::spawn(argv);
  reaper.group(root);
  return root;
}

ServiceMark this_process_mark(const std::string& exe) {
  const auto pid = static_cast<uint32_t>(::getpid());
  return ServiceMark{.shell_pid = pid, .shell_start_time = *fw::process_start_time(pid), .shell_exe = exe};
}

TEST(ServiceMark, LeftoversOfAShellThatNoLongerRunsAreEndedAndNothingElse) {
  TempDir dir;
  ProcessLog log(dir / "log");
  test::Reaper reaper;
  const std::string installation = (dir / "bin" / "plimsar").string();
  ServiceMark dead_shell = this_process_mark(installation);
  dead_shell.shell_start_time += 1;  // the same id, another start: that shell is gone
  ServiceMark other_installation = dead_shell;
  other_installation.shell_exe = (dir / "elsewhere" / "plimsar").string();

  spawn_tree(log, "Dead(Stubborn!)", dead_shell, reaper);
  spawn_tree(log, "Running(RunningChild)", this_process_mark(installation), reaper);
  spawn_tree(log, "Unmarked", std::nullopt, reaper);
  spawn_tree(log, "Other", other_installation, reaper);
  auto up = log.wait_up({"Dead", "Stubborn", "Running", "RunningChild", "Unmarked", "Other"});

  const auto started = std::chrono::steady_clock::now();
  end_marked_leftovers_of(installation);
  const auto took = std::chrono::steady_clock::now() - started;

  // The stubborn one ignored SIGTERM and was killed once the grace ran out.
  log.wait_terms({"Dead", "Stubborn"});
  EXPECT_TRUE(test_support::eventually([&] { return !test::is_running(up["Dead"].pid); }, 10s));
  EXPECT_TRUE(test_support::eventually([&] { return !test::is_running(up["Stubborn"].pid); }, 10s));
  EXPECT_GE(took, kMarkedGrace / 2);
  EXPECT_LT(took, 10s);
  for (const char* name : {"Running", "RunningChild", "Unmarked", "Other"}) {
    EXPECT_TRUE(test::is_running(up[name].pid)) << name;
  }
  for (const auto& term : log.terms()) EXPECT_TRUE(term.name == "Dead" || term.name == "Stubborn") << term.name;
}

// A descendant that left its parent (re-parented as an orphan) still carries
// the mark, and is found at exit without any process tool.
TEST(ServiceMark, AtExitEveryProcessWithThisShellsMarkEnds) {
  TempDir dir;
  ProcessLog log(dir / "log");
  test::Reaper reaper;
  const auto own = own_service_mark();
  ASSERT_TRUE(own) << own.error().one_line();
  const std::string mark = std::string(text::kServiceMarkVar) + "=" + format_service_mark(*own);
  const pid_t orphaner = test::spawn({"/usr/bin/env", mark, test::helper_program().string(), "orphan",
                                      test::helper_program().string(), "tree", log.path().string(), "Escaped!"});
  ASSERT_TRUE(test::wait_child(orphaner));
  ServiceMark someone_else = *own;
  someone_else.shell_start_time += 1;
  spawn_tree(log, "Foreign", someone_else, reaper);
  auto up = log.wait_up({"Escaped", "Foreign"});
  reaper.process(up["Escaped"].pid);

  end_marked_processes_of_this_shell();

  EXPECT_TRUE(test_support::eventually([&] { return !test::is_running(up["Escaped"].pid); }, 10s));
  EXPECT_TRUE(test::is_running(up["Foreign"].pid));
}

}  // namespace
}  // namespace plimsar
