// The service's family carries the shell's mark: whatever the tree walk and
// the port sweep miss is ended at quit, and what a killed shell left behind is
// ended at the next start of the same installation, wherever it was adopted.
// Services the shell did not start, or another running shell did, are left
// alone. Every case checks the process table by the ids the stand-in's
// processes recorded.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <iostream>
#include <thread>

#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

// The parent of `pid` as /proc/<pid>/stat has it, or -1.
pid_t parent_of(pid_t pid) {
  const std::string stat = e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  char state = 0;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

bool got_term(const ShellRun& run, const std::string& role) {
  return e2e::read_file(run.log).find("term " + role + "\n") != std::string::npos;
}

TEST(ServiceFamily, NoDescendantSurvivesAQuit) {
  const struct {
    const char* mode;
    std::vector<std::string> roles;
  } cases[] = {
      // Double-forked into a session of its own: no tree walk from the
      // service reaches it, and it holds no port.
      {"setsid-escapee", {"service", "escapee"}},
      // In the tree, but SIGTERM does nothing to it.
      {"stubborn-child", {"service", "child"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      ShellRun run;
      run.start(HELPER_SERVICE, c.mode, {"--report"});
      ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
      const auto pids = e2e::wait_for_roles(run.log, c.roles);
      ASSERT_EQ(pids.size(), c.roles.size()) << e2e::read_file(run.log);
      e2e::quit_cleanly(*run.shell, 30s);
      EXPECT_TRUE(e2e::all_gone(e2e::pids_of(pids), 3s)) << e2e::read_file(run.log);
    }();
  }
}

struct KilledShellRow {
  const char* name;
  const char* mode;
  std::vector<std::string> roles;      // the first shell's processes
  std::vector<std::string> survivors;  // those the parent-death signal leaves running
  bool below_subreaper;
  // Without a subreaper: whether the killed shell is reaped (as a terminal
  // does at once) before the next start, or still waits to be.
  bool reaped_before_next_start = true;
};

void PrintTo(const KilledShellRow& row, std::ostream* os) { *os << row.name; }

class KilledShell : public testing::TestWithParam<KilledShellRow> {};

TEST_P(KilledShell, TheNextStartOfTheInstallationLeavesNothingOfItRunning) {
  const KilledShellRow& row = GetParam();
  ShellRun run;
  run.install_programs(HELPER_SERVICE);
  auto first = run.launch(row.mode, e2e::shell_options({"--report"}, {{"HELPER_SERVICE_TAG", "old-"}}),
                          row.below_subreaper ? SUBREAPER : "");
  ASSERT_TRUE(first->wait_for_output("page-url: http://", 30s)) << first->out() << first->err();
  const auto old = e2e::wait_for_roles(run.log, row.roles);
  // When the sweep fails, this test leaves no leftover of its own behind.
  struct EndOnFailure {
    const std::map<std::string, pid_t>& pids;
    ~EndOnFailure() {
      for (const auto& [role, pid] : pids) {
        if (e2e::alive(pid)) ::kill(pid, SIGKILL);
      }
    }
  } end_on_failure{old};
  ASSERT_EQ(old.size(), row.roles.size()) << e2e::read_file(run.log);
  const pid_t shell = parent_of(old.at("old-service"));
  ASSERT_EQ(row.below_subreaper ? parent_of(shell) : shell, first->pid());

  ASSERT_EQ(::kill(shell, SIGKILL), 0);
  if (!row.below_subreaper && row.reaped_before_next_start) {
    ASSERT_TRUE(first->wait_for_exit(10s));
  } else {
    ASSERT_TRUE(e2e::all_gone({shell}, 10s));
  }
  // The killed shell has ended for good once no process of the family is its
  // child any more (its main thread shows as ended while its other threads are
  // still on their way out); the parent-death signal goes out at that moment.
  ASSERT_TRUE(test_support::eventually(
      [&] {
        return std::ranges::none_of(old, [&](const auto& entry) {
          return e2e::alive(entry.second) && parent_of(entry.second) == shell;
        });
      },
      10s));
  for (const auto& role : row.roles) {
    const bool survivor = std::ranges::find(row.survivors, role) != row.survivors.end();
    if (!survivor) {
      EXPECT_TRUE(e2e::all_gone({old.at(role)}, 10s)) << role << " outlived the parent-death signal";
      continue;
    }
    EXPECT_TRUE(e2e::alive(old.at(role))) << role << "\n" << e2e::read_file(run.log);
    if (row.below_subreaper) {
      EXPECT_EQ(parent_of(old.at(role)), first->pid()) << role << " was adopted elsewhere";
    }
  }
  // Every role is reported; the next start means nothing unless each was as expected.
  if (HasFailure()) return;

  auto next = run.launch("healthy", e2e::shell_options({"--report"}, {{"HELPER_SERVICE_TAG", "new-"}}));
  ASSERT_TRUE(next->wait_for_output("page-url: http://", 30s)) << next->out() << next->err();
  EXPECT_TRUE(e2e::all_gone(e2e::pids_of(old), 3s)) << e2e::read_file(run.log);
  const auto fresh = e2e::wait_for_roles(run.log, {"new-service"});
  ASSERT_TRUE(fresh.contains("new-service"));
  EXPECT_TRUE(e2e::alive(fresh.at("new-service"))) << "the new shell's own service is left alone";
  e2e::quit_cleanly(*next, 30s);
  EXPECT_TRUE(e2e::all_gone({fresh.at("new-service")}, 3s));
  if (row.below_subreaper) {
    // It ends once nothing it adopted runs any more.
    const auto status = first->wait_for_exit(20s);
    EXPECT_TRUE(status) << "something below the subreaper still runs";
  }
}

const KilledShellRow kKilledShellRows[] = {
    {"IgnoresSigterm", "ignore-term", {"old-service"}, {"old-service"}, false},
    {"IgnoresSigtermBelowASubreaper", "ignore-term", {"old-service"}, {"old-service"}, true},
    {"DoesNotPassSigtermOn", "keep-children", {"old-service", "old-child"}, {"old-child"}, false},
    {"DoesNotPassSigtermOnBelowASubreaper", "keep-children", {"old-service", "old-child"}, {"old-child"}, true},
    {"IgnoresSigtermWhileTheKilledShellIsNotReapedYet", "ignore-term", {"old-service"}, {"old-service"}, false, false},
};

INSTANTIATE_TEST_SUITE_P(ServiceFamily, KilledShell, testing::ValuesIn(kKilledShellRows),
                         testing::PrintToStringParamName());

TEST(ServiceFamily, AHandStartedServiceAndAnotherRunningShellsServiceAreLeftAlone) {
  ShellRun run;
  run.install_programs(HELPER_SERVICE);
  // Started by hand from the installation, without any shell's mark.
  test_support::Launched by_hand(run.install.bin / "kestovar_sidecar",
                                 {"--host", "0.0.0.0", "--port", "0", "--output", run.install.root.string()},
                                 {{"HELPER_SERVICE_MODE", "healthy"},
                                  {"HELPER_SERVICE_LOG", run.log.string()},
                                  {"HELPER_SERVICE_TAG", "hand-"},
                                  {"PLIMSAR_SERVICE_OF", std::nullopt}});
  auto other = run.launch("tree", e2e::shell_options({"--report"}, {{"HELPER_SERVICE_TAG", "other-"}}));
  ASSERT_TRUE(other->wait_for_output("page-url: http://", 30s)) << other->out();
  const auto kept = e2e::wait_for_roles(run.log, {"hand-service", "other-service", "other-child", "other-grandchild"});
  ASSERT_EQ(kept.size(), 4u) << e2e::read_file(run.log);

  auto shell = run.launch("healthy", e2e::shell_options({"--report"}, {{"HELPER_SERVICE_TAG", "own-"}}));
  ASSERT_TRUE(shell->wait_for_output("page-url: http://", 30s)) << shell->out();
  const auto own = e2e::wait_for_roles(run.log, {"own-service"});
  ASSERT_TRUE(own.contains("own-service"));
  e2e::quit_cleanly(*shell);
  EXPECT_TRUE(e2e::all_gone({own.at("own-service")}, 3s));

  for (const auto& [role, pid] : kept) {
    EXPECT_TRUE(e2e::alive(pid)) << role;
    EXPECT_FALSE(got_term(run, role)) << role << " was signalled\n" << e2e::read_file(run.log);
  }
  // The other shell's quit still ends its own family, and only that.
  e2e::quit_cleanly(*other);
  EXPECT_TRUE(e2e::all_gone({kept.at("other-service"), kept.at("other-child"), kept.at("other-grandchild")}, 3s));
  EXPECT_TRUE(e2e::alive(kept.at("hand-service")));
  EXPECT_FALSE(got_term(run, "hand-service"));
  EXPECT_TRUE(by_hand.stop(5s)) << "the hand-started service ends when told to";
}

}  // namespace
