// No service process outlives the shell: a fault matrix, end to end with the
// shell's own wiring in the real window and a stand-in service whose
// behaviour each row picks. Every row checks the process table afterwards by
// the process ids the stand-in's processes recorded.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "e2e_support.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

// A directory for PATH whose tools log "TOOL ARGS" to a file and then run the
// real tool; `missing` tools are left out, so the shell cannot find them.
struct ToolDir {
  test_support::InstallDir dir;
  std::filesystem::path log = dir.root / "tools.log";

  // `shared_log`: log the runs there instead, among another program's lines.
  explicit ToolDir(const std::vector<std::string>& missing = {}, const std::filesystem::path& shared_log = {}) {
    if (!shared_log.empty()) log = shared_log;
    for (const char* tool : {"ps", "pgrep", "kill", "lsof"}) {
      if (std::find(missing.begin(), missing.end(), tool) != missing.end()) continue;
      const auto script = dir.bin / tool;
      std::ofstream(script) << "#!/bin/sh\necho \"" << tool << " $*\" >> '" << log.string() << "'\nexec /usr/bin/"
                            << tool << " \"$@\"\n";
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
  }
  std::string path() const { return dir.bin.string(); }
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::istringstream in(e2e::read_file(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

std::vector<pid_t> pids_of(const std::map<std::string, pid_t>& recorded) {
  std::vector<pid_t> pids;
  for (const auto& [role, pid] : recorded) pids.push_back(pid);
  return pids;
}

// Waits until the stand-in recorded every role in `roles`.
std::map<std::string, pid_t> wait_for_roles(const ShellRun& run, const std::vector<std::string>& roles) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    auto pids = e2e::recorded_pids(run.log);
    bool all = true;
    for (const auto& role : roles) all = all && pids.contains(role);
    if (all || std::chrono::steady_clock::now() > deadline) return pids;
    std::this_thread::sleep_for(20ms);
  }
}

void expect_status_zero(test_support::Launched& shell) {
  auto status = shell.wait_for_exit(30s);
  ASSERT_TRUE(status) << "the shell did not end; stdout:\n" << shell.out();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  const std::string out = shell.out();
  EXPECT_NE(out.find("event: exit-requested\n"), std::string::npos) << out;
  EXPECT_NE(out.find("event: exit\n"), std::string::npos) << out;
}

std::vector<std::string> term_order(const ShellRun& run) {
  std::vector<std::string> order;
  std::istringstream in(e2e::read_file(run.log));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("term ")) order.push_back(line.substr(5));
  }
  return order;
}

struct QuitWay {
  const char* name;
  std::function<void(test_support::Launched&)> quit;
};

TEST(Shutdown, EveryOrdinaryQuitEndsTheWholeServiceTree) {
  x11_probe::Display display;
  ASSERT_TRUE(display) << "no X display";
  const QuitWay ways[] = {
      {"closing the window",
       [&](auto& shell) {
         auto window = display.find("Plimsar", 10s, shell.pid());
         ASSERT_TRUE(window);
         display.request_close(*window);
       }},
      {"Ctrl+Q",
       [&](auto& shell) {
         auto window = display.find("Plimsar", 10s, shell.pid());
         ASSERT_TRUE(window);
         const std::string id = std::to_string(*window);
         ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " key --clearmodifiers ctrl+q").c_str()), 0);
       }},
      {"SIGTERM", [](auto& shell) { shell.signal(SIGTERM); }},
      {"SIGINT", [](auto& shell) { shell.signal(SIGINT); }},
      {"SIGHUP", [](auto& shell) { shell.signal(SIGHUP); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    ShellRun run;
    run.start(HELPER_SERVICE, "tree", {"--report"});
    ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
    const auto pids = wait_for_roles(run, {"service", "child", "grandchild"});
    ASSERT_EQ(pids.size(), 3u) << e2e::read_file(run.log);
    way.quit(*run.shell);
    expect_status_zero(*run.shell);
    EXPECT_TRUE(e2e::all_gone(pids_of(pids), 5s)) << e2e::read_file(run.log);
  }
}

TEST(Shutdown, QuitWhileTheHealthCheckIsStillWaiting) {
  ShellRun run;
  run.start(HELPER_SERVICE, "never-healthy", {"--report"});
  const auto pids = wait_for_roles(run, {"service"});
  ASSERT_TRUE(pids.contains("service"));
  EXPECT_EQ(run.shell->out().find("page-status"), std::string::npos) << "still waiting for the health check";
  run.shell->signal(SIGTERM);
  expect_status_zero(*run.shell);
  EXPECT_TRUE(e2e::all_gone(pids_of(pids), 5s));
}

TEST(Shutdown, TheTreeIsSweptDeepestFirstThenKilledThenThePortSwept) {
  ToolDir tools;
  ShellRun run;
  run.start(HELPER_SERVICE, "tree", {"--report"}, {{"PATH", tools.path() + ":" + std::getenv("PATH")}});
  ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
  const auto pids = wait_for_roles(run, {"service", "child", "grandchild"});
  ASSERT_EQ(pids.size(), 3u);
  const auto port = run.service_port();
  ASSERT_TRUE(port);
  const auto before = tools.runs().size();  // the stale cleanup's ps at start
  run.shell->signal(SIGTERM);
  expect_status_zero(*run.shell);
  EXPECT_TRUE(e2e::all_gone(pids_of(pids), 5s));

  const auto all = tools.runs();
  const std::vector<std::string> at_exit(all.begin() + static_cast<long>(before), all.end());
  const std::string service = std::to_string(pids.at("service")), child = std::to_string(pids.at("child")),
                    grandchild = std::to_string(pids.at("grandchild"));
  // Run once, though both exit events call the cleanup.
  EXPECT_EQ(at_exit, (std::vector<std::string>{"pgrep -P " + service, "pgrep -P " + child, "pgrep -P " + grandchild,
                                               "kill -TERM " + grandchild, "kill -TERM " + child,
                                               "kill -TERM " + service,
                                               "lsof -tiTCP:" + std::to_string(*port) + " -sTCP:LISTEN"}));
}

TEST(Shutdown, AServiceThatIgnoresSigtermIsKilled) {
  ShellRun run;
  run.start(HELPER_SERVICE, "ignore-term", {"--report"});
  ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
  const auto pids = wait_for_roles(run, {"service"});
  run.shell->signal(SIGTERM);
  expect_status_zero(*run.shell);
  EXPECT_TRUE(e2e::all_gone(pids_of(pids), 5s));
  EXPECT_TRUE(term_order(run).empty()) << "it ignored SIGTERM, so the forced kill ended it";
}

TEST(Shutdown, AProcessOutsideTheTreeListeningOnThePortIsEndedByThePortSweep) {
  ShellRun run;
  run.start(HELPER_SERVICE, "escapee", {"--report"});
  ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
  const auto pids = wait_for_roles(run, {"service", "escapee"});
  ASSERT_TRUE(pids.contains("escapee"));
  run.shell->signal(SIGTERM);
  expect_status_zero(*run.shell);
  EXPECT_TRUE(e2e::all_gone(pids_of(pids), 5s));
  const auto order = term_order(run);
  EXPECT_NE(std::find(order.begin(), order.end(), "escapee"), order.end()) << e2e::read_file(run.log);
}

TEST(Shutdown, AServiceThatEndedOnItsOwnBeforeTheQuitIsNotSweptByItsOldId) {
  ToolDir tools;
  ShellRun run;
  run.start(HELPER_SERVICE, "exit-early", {"--report"}, {{"PATH", tools.path() + ":" + std::getenv("PATH")}});
  ASSERT_TRUE(run.shell->wait_for_error_output("[kestovar-sidecar] exited: code=Some(0) signal=None\n", 30s))
      << run.shell->out() << run.shell->err();
  const auto pids = wait_for_roles(run, {"service"});
  run.shell->signal(SIGTERM);
  expect_status_zero(*run.shell);
  EXPECT_TRUE(e2e::all_gone(pids_of(pids), 5s));
  // Its id is free for any other process now: no tool may be aimed at it. The
  // port is still swept.
  const std::string id = std::to_string(pids.at("service"));
  const auto runs = tools.runs();
  for (const auto& line : runs) {
    EXPECT_NE(line, "pgrep -P " + id);
    EXPECT_NE(line, "kill -TERM " + id);
  }
  EXPECT_TRUE(runs.back().starts_with("lsof -tiTCP:")) << runs.back();
}

TEST(Shutdown, WithoutLsofAndPgrepTheForcedKillStillRuns) {
  ToolDir tools({"pgrep", "lsof"});
  ShellRun run;
  run.start(HELPER_SERVICE, "healthy", {"--report"}, {{"PATH", tools.path()}});
  ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
  const auto pids = wait_for_roles(run, {"service"});
  run.shell->signal(SIGTERM);
  expect_status_zero(*run.shell);
  EXPECT_TRUE(e2e::all_gone(pids_of(pids), 5s));
  for (const auto& line : tools.runs()) EXPECT_TRUE(line.starts_with("ps ")) << line;
}

TEST(Shutdown, AKilledShellLeavesNoServiceBehind) {
  ShellRun run;
  run.start(HELPER_SERVICE, "tree", {"--report"});
  ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
  const auto pids = wait_for_roles(run, {"service", "child", "grandchild"});
  ASSERT_EQ(pids.size(), 3u);
  run.shell->signal(SIGKILL);
  ASSERT_TRUE(run.shell->wait_for_exit(10s));
  EXPECT_TRUE(e2e::all_gone(pids_of(pids), 5s)) << e2e::read_file(run.log);
}

// An orphan is adopted by the nearest child subreaper, which need not be pid 1
// on this kind of machine; so this test reruns itself as pid 1 of a new PID
// namespace (root, util-linux's unshare), where it adopts the leftover itself.
// The namespace ends with the test, taking every process in it.
TEST(Shutdown, TheNextStartSweepsALeftoverOfThisInstallationBeforeStartingItsOwn) {
  if (getpid() != 1) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    test_support::Launched inner("/usr/bin/unshare",
                                 {"--pid", "--fork", "--mount-proc", std::filesystem::read_symlink("/proc/self/exe").string(),
                                  std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    auto status = inner.wait_for_exit(120s);
    ASSERT_TRUE(status);
    if (inner.out().find("[  PASSED  ] 1 test") == std::string::npos) {
      if (inner.err().find("unshare") != std::string::npos && inner.out().empty()) {
        GTEST_SKIP() << "cannot create a PID namespace here: " << inner.err();
      }
      ADD_FAILURE() << "inside the PID namespace:\n" << inner.out() << inner.err();
    }
    return;
  }
  ShellRun run;
  run.install.add(HELPER_SERVICE, "kestovar_sidecar");
  // The leftover: this installation's service, started by absolute path from
  // a parent that is gone, so pid 1 (this test) adopted it.
  const pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    if (fork() == 0) {
      setenv("HELPER_SERVICE_MODE", "tree", 1);
      setenv("HELPER_SERVICE_LOG", run.log.c_str(), 1);
      setenv("HELPER_SERVICE_TAG", "old-", 1);
      const std::string program = (run.install.bin / "kestovar_sidecar").string();
      execl(program.c_str(), program.c_str(), "--host", "0.0.0.0", "--port", "0", "--output", "/tmp", nullptr);
    }
    _exit(0);
  }
  waitpid(middle, nullptr, 0);
  const auto old = wait_for_roles(run, {"old-service", "old-child", "old-grandchild"});
  ASSERT_EQ(old.size(), 3u) << e2e::read_file(run.log);

  // The kill runs are logged among the services' lines, in the order they happened.
  ToolDir tools({}, run.log);
  run.start("", "tree", {"--report"}, {{"PATH", tools.path() + ":" + std::getenv("PATH")}});  // sidecar in place
  ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
  EXPECT_TRUE(e2e::all_gone(pids_of(old), 5s));
  // Deepest first, and all before its own service started. (The sweep waits
  // for each kill run, not for the leftovers to end, so the kill runs tell.)
  const std::string log = e2e::read_file(run.log);
  const auto at = [&](const std::string& role) { return log.find("kill -TERM " + std::to_string(old.at(role)) + "\n"); };
  EXPECT_LT(at("old-grandchild"), at("old-child")) << log;
  EXPECT_LT(at("old-child"), at("old-service")) << log;
  EXPECT_LT(at("old-service"), log.find("up service ")) << log;
  const auto fresh = e2e::recorded_pids(run.log);
  EXPECT_TRUE(e2e::alive(fresh.at("service"))) << "its own service is left alone";
  run.shell->signal(SIGTERM);
  expect_status_zero(*run.shell);
}

}  // namespace
