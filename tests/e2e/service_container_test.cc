// The service's family is held by the kernel: descendants that leave the tree,
// drop or overwrite the mark, hide their environment or keep changing their
// id still end with the shell's quit, and with the next start after the shell
// was killed. Each row runs with every kind of container this machine can
// give: a control group (the shell run as root), a PID namespace (the shell
// run as nobody), and, with both refused, the mark alone, which only promises
// the descendants that keep it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "e2e_support.h"

namespace service_container_test {

using namespace std::chrono_literals;
using e2e::ShellRun;

enum class Kind { kControlGroup, kPidNamespace, kMarkOnly };

struct Row {
  const char* mode;
  bool mark_finds_it;  // the descendant keeps a readable mark
  const char* role = "escapee";
};

const Row kRows[] = {
    {"escape-env-clear", false}, {"escape-title", false},  {"escape-nondumpable", false},
    {"escape-hopper", false},    {"escape-reexec", false}, {"setsid-escapee", true},
    {"stubborn-child", true, "child"},
};

struct Case {
  Kind kind;
  Row row;
};

void PrintTo(const Case& c, std::ostream* os) {
  const char* kinds[] = {"control group", "PID namespace", "mark only"};
  *os << kinds[static_cast<int>(c.kind)] << ", " << c.row.mode;
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Kind kind : {Kind::kControlGroup, Kind::kPidNamespace, Kind::kMarkOnly}) {
    for (const Row& row : kRows) {
      if (kind == Kind::kMarkOnly && !row.mark_finds_it) continue;
      cases.push_back({kind, row});
    }
  }
  return cases;
}

// Every process the stand-in recorded has ended, and stays so: a process that
// forks to new ids records each one, so one still running shows up again. A
// later shell's service records itself as "new-service" and is not counted.
bool family_gone(const ShellRun& run, std::chrono::milliseconds limit) {
  const auto gone_now = [&] {
    auto recorded = e2e::recorded_pids(run.log);
    std::erase_if(recorded, [](const auto& entry) { return entry.first.starts_with("new-"); });
    return e2e::all_gone(e2e::pids_of(recorded), 0ms);
  };
  return test_support::eventually(
      [&] {
        if (!gone_now()) return false;
        std::this_thread::sleep_for(300ms);
        return gone_now();
      },
      limit);
}

class ServiceContainer : public testing::TestWithParam<Case> {
 protected:
  // Starts a shell of `run`'s installation with the container kind asked
  // for, or says why this machine cannot give it.
  std::unique_ptr<test_support::Launched> launch(ShellRun& run, const std::string& mode,
                                                 std::map<std::string, std::optional<std::string>> env = {}) {
    auto options = e2e::shell_options({"--report"}, std::move(env));
    switch (GetParam().kind) {
      case Kind::kControlGroup:
        return run.launch(mode, options);
      case Kind::kPidNamespace:
        return run.launch_as_ordinary_user(mode, options);
      case Kind::kMarkOnly:
        return run.launch_as_ordinary_user(mode, options, WITHOUT_NAMESPACES);
    }
    return nullptr;
  }

  void expect_kind_said(const test_support::Launched& shell) {
    const std::string err = shell.err();
    const bool pid_namespace = err.find("held in a PID namespace") != std::string::npos;
    const bool mark_only = err.find("found by its mark only") != std::string::npos;
    switch (GetParam().kind) {
      case Kind::kControlGroup:
        EXPECT_FALSE(pid_namespace || mark_only) << err;
        break;
      case Kind::kPidNamespace:
        EXPECT_TRUE(pid_namespace) << err;
        break;
      case Kind::kMarkOnly:
        EXPECT_TRUE(mark_only) << err;
        // Nor can WebKit's sandbox make one, and the line says why in
        // bubblewrap's own words.
        EXPECT_NE(err.find("web content runs without a sandbox: /usr/bin/bwrap cannot create namespaces here: bwrap: "),
                  std::string::npos)
            << err;
        break;
    }
  }

  void SetUp() override {
    if (geteuid() != 0 && GetParam().kind != Kind::kPidNamespace) {
      GTEST_SKIP() << "a control group, and a shell without namespaces, need the tests to run as root";
    }
  }
};

TEST_P(ServiceContainer, NothingOfTheFamilyOutlivesAQuit) {
  ShellRun run;
  run.install_programs(HELPER_SERVICE);
  run.shell = launch(run, GetParam().row.mode);
  ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 60s)) << run.shell->out() << run.shell->err();
  ASSERT_EQ(e2e::wait_for_roles(run.log, {"service", GetParam().row.role}).size(), 2u) << e2e::read_file(run.log);
  expect_kind_said(*run.shell);
  e2e::quit_cleanly(*run.shell, 30s);
  EXPECT_TRUE(family_gone(run, 3s)) << e2e::read_file(run.log);
}

TEST_P(ServiceContainer, NothingOfAKilledShellsFamilyOutlivesTheNextStart) {
  ShellRun run;
  run.install_programs(HELPER_SERVICE);
  auto first = launch(run, GetParam().row.mode);
  ASSERT_TRUE(first->wait_for_output("page-url: http://", 60s)) << first->out() << first->err();
  ASSERT_EQ(e2e::wait_for_roles(run.log, {"service", GetParam().row.role}).size(), 2u) << e2e::read_file(run.log);
  first->signal(SIGKILL);
  ASSERT_TRUE(first->wait_for_exit(10s));

  run.shell = launch(run, "healthy", {{"HELPER_SERVICE_TAG", "new-"}});
  ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 60s)) << run.shell->out() << run.shell->err();
  EXPECT_TRUE(family_gone(run, 3s)) << e2e::read_file(run.log);
  e2e::quit_cleanly(*run.shell, 30s);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ServiceContainer, testing::ValuesIn(all_cases()));

}  // namespace service_container_test
