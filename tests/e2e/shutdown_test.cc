// No service process outlives the shell: a fault matrix, end to end with the
// shell's own wiring in the real window and a stand-in service whose
// behaviour each row picks. Every row checks the process table afterwards by
// the process ids the stand-in's processes recorded.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "e2e_support.h"
#include "path_tools.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

using e2e::RecordingTools;
using e2e::pids_of;

std::map<std::string, pid_t> wait_for_roles(const ShellRun& run, const std::vector<std::string>& roles) {
  return e2e::wait_for_roles(run.log, roles);
}

void expect_status_zero(test_support::Launched& shell) {
  ASSERT_NO_FATAL_FAILURE(e2e::expect_clean_exit(shell, 30s));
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
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      ShellRun run;
      run.start(HELPER_SERVICE, "tree", {"--report"});
      ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
      const auto pids = wait_for_roles(run, {"service", "child", "grandchild"});
      ASSERT_EQ(pids.size(), 3u) << e2e::read_file(run.log);
      way.quit(*run.shell);
      expect_status_zero(*run.shell);
      EXPECT_TRUE(e2e::all_gone(pids_of(pids), 5s)) << e2e::read_file(run.log);
    }();
  }
}

// What a row waits for before it quits the shell.
enum class Ready {
  kServicePage,      // the window shows the service
  kServiceExited,    // the service ended on its own, as the shell reports
  kStillHealthChecking,  // only the service's start: the health check is still waiting
};

// Which tools the shell finds on PATH: its own, or RecordingTools'
// wrappers in front of them, or the wrappers alone without pgrep and lsof.
enum class Tools { kOwn, kRecorded, kOnlyPsAndKill };

// What a row sees once the shell has ended.
struct Ended {
  const ShellRun& run;
  const std::map<std::string, pid_t>& pids;
  std::optional<uint16_t> port;             // the service's, read before the quit
  std::vector<std::string> tool_runs;       // every recorded run, from the start
  std::vector<std::string> runs_after_quit;  // the recorded runs from the quit on
};

struct Row {
  const char* name;
  const char* mode;  // HELPER_SERVICE_MODE
  Tools tools;
  Ready ready;
  std::vector<std::string> roles;  // the stand-in's processes the row waits for
  int quit_signal;
  std::function<void(const Ended&)> check;  // what else the row expects, or nullptr
};

// Names the row in failure messages and in ctest's listing.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ShutdownRow : public testing::TestWithParam<Row> {};

TEST_P(ShutdownRow, NoProcessOfTheServiceOutlivesTheShell) {
  const Row& row = GetParam();
  RecordingTools tools(row.tools == Tools::kOnlyPsAndKill ? std::vector<std::string>{"pgrep", "lsof"}
                                                   : std::vector<std::string>{});
  std::map<std::string, std::optional<std::string>> env;
  if (row.tools == Tools::kRecorded) env["PATH"] = tools.path();
  if (row.tools == Tools::kOnlyPsAndKill) env["PATH"] = tools.only();
  ShellRun run;
  run.start(HELPER_SERVICE, row.mode, {"--report"}, env);
  switch (row.ready) {
    case Ready::kServicePage:
      ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
      break;
    case Ready::kServiceExited:
      ASSERT_TRUE(run.shell->wait_for_error_output("[kestovar-sidecar] exited: code=Some(0) signal=None\n", 30s))
          << run.shell->out() << run.shell->err();
      break;
    case Ready::kStillHealthChecking:
      break;
  }
  const auto pids = wait_for_roles(run, row.roles);
  ASSERT_EQ(pids.size(), row.roles.size()) << e2e::read_file(run.log);
  if (row.ready == Ready::kStillHealthChecking) {
    EXPECT_EQ(run.shell->out().find("page-status"), std::string::npos) << "still waiting for the health check";
  }
  const auto port = run.service_port();
  const auto runs_before_quit = tools.runs().size();  // the stale cleanup's ps at start

  run.shell->signal(row.quit_signal);
  if (row.quit_signal == SIGKILL) {
    ASSERT_TRUE(run.shell->wait_for_exit(10s));
  } else {
    expect_status_zero(*run.shell);
  }
  EXPECT_TRUE(e2e::all_gone(pids_of(pids), 5s)) << e2e::read_file(run.log);

  const auto tool_runs = tools.runs();
  if (!row.check) return;
  row.check({.run = run,
             .pids = pids,
             .port = port,
             .tool_runs = tool_runs,
             .runs_after_quit = {tool_runs.begin() + static_cast<long>(std::min(runs_before_quit, tool_runs.size())),
                                 tool_runs.end()}});
}

const Row kRows[] = {
    {.name = "QuitWhileTheHealthCheckIsStillWaiting",
     .mode = "never-healthy",
     .tools = Tools::kOwn,
     .ready = Ready::kStillHealthChecking,
     .roles = {"service"},
     .quit_signal = SIGTERM,
     .check = nullptr},
    {.name = "TheTreeIsSweptDeepestFirstThenKilledThenThePortSwept",
     .mode = "tree",
     .tools = Tools::kRecorded,
     .ready = Ready::kServicePage,
     .roles = {"service", "child", "grandchild"},
     .quit_signal = SIGTERM,
     .check =
         [](const Ended& e) {
           ASSERT_TRUE(e.port);
           const std::string service = std::to_string(e.pids.at("service")),
                             child = std::to_string(e.pids.at("child")),
                             grandchild = std::to_string(e.pids.at("grandchild"));
           // Run once, though both exit events call the cleanup.
           EXPECT_EQ(e.runs_after_quit,
                     (std::vector<std::string>{"pgrep -P " + service, "pgrep -P " + child, "pgrep -P " + grandchild,
                                               "kill -TERM " + grandchild, "kill -TERM " + child,
                                               "kill -TERM " + service,
                                               "lsof -tiTCP:" + std::to_string(*e.port) + " -sTCP:LISTEN"}));
         }},
    {.name = "AServiceThatIgnoresSigtermIsKilled",
     .mode = "ignore-term",
     .tools = Tools::kOwn,
     .ready = Ready::kServicePage,
     .roles = {"service"},
     .quit_signal = SIGTERM,
     .check =
         [](const Ended& e) {
           EXPECT_TRUE(term_order(e.run).empty()) << "it ignored SIGTERM, so the forced kill ended it";
         }},
    {.name = "AProcessOutsideTheTreeListeningOnThePortIsEndedByThePortSweep",
     .mode = "escapee",
     .tools = Tools::kOwn,
     .ready = Ready::kServicePage,
     .roles = {"service", "escapee"},
     .quit_signal = SIGTERM,
     .check =
         [](const Ended& e) {
           const auto order = term_order(e.run);
           EXPECT_NE(std::find(order.begin(), order.end(), "escapee"), order.end()) << e2e::read_file(e.run.log);
         }},
    {.name = "AServiceThatEndedOnItsOwnBeforeTheQuitIsNotSweptByItsOldId",
     .mode = "exit-early",
     .tools = Tools::kRecorded,
     .ready = Ready::kServiceExited,
     .roles = {"service"},
     .quit_signal = SIGTERM,
     .check =
         [](const Ended& e) {
           // Its id is free for any other process now: no tool may be aimed
           // at it. The port is still swept.
           const std::string id = std::to_string(e.pids.at("service"));
           for (const auto& line : e.tool_runs) {
             EXPECT_NE(line, "pgrep -P " + id);
             EXPECT_NE(line, "kill -TERM " + id);
           }
           ASSERT_FALSE(e.tool_runs.empty());
           std::string runs;
           for (const auto& line : e.tool_runs) runs += line + "\n";
           EXPECT_TRUE(e.tool_runs.back().starts_with("lsof -tiTCP:")) << runs << e.run.shell->err();
         }},
    {.name = "WithoutLsofAndPgrepTheForcedKillStillRuns",
     .mode = "healthy",
     .tools = Tools::kOnlyPsAndKill,
     .ready = Ready::kServicePage,
     .roles = {"service"},
     .quit_signal = SIGTERM,
     .check =
         [](const Ended& e) {
           for (const auto& line : e.tool_runs) EXPECT_TRUE(line.starts_with("ps ")) << line;
         }},
    {.name = "AKilledShellLeavesNoServiceBehind",
     .mode = "tree",
     .tools = Tools::kOwn,
     .ready = Ready::kServicePage,
     .roles = {"service", "child", "grandchild"},
     .quit_signal = SIGKILL,
     .check = nullptr},
};

INSTANTIATE_TEST_SUITE_P(Shutdown, ShutdownRow, testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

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
  // A shell that starts it in the background and ends at once leaves it so.
  const std::string program = (run.install.bin / "kestovar_sidecar").string();
  test_support::LaunchOptions options;
  options.args = {"-c", "\"$0\" --host 0.0.0.0 --port 0 --output /tmp &", program};
  options.env = {{"HELPER_SERVICE_MODE", "tree"}, {"HELPER_SERVICE_LOG", run.log.string()}, {"HELPER_SERVICE_TAG", "old-"}};
  options.capture_output = false;
  const pid_t middle = test_support::start_unowned("/bin/sh", options);
  waitpid(middle, nullptr, 0);
  const auto old = wait_for_roles(run, {"old-service", "old-child", "old-grandchild"});
  ASSERT_EQ(old.size(), 3u) << e2e::read_file(run.log);

  // The kill runs are logged among the services' lines, in the order they happened.
  RecordingTools tools({}, run.log);
  run.start("", "tree", {"--report"}, {{"PATH", tools.path()}});  // sidecar in place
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
