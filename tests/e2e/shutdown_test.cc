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
      e2e::expect_status_zero(*run.shell);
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
    e2e::expect_status_zero(*run.shell);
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

}  // namespace
