// A leftover of this installation's service, from a shell that is gone, is
// ended by the next start before it starts a service of its own: deepest
// first, with the kill runs logged in the order they happened.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "e2e_support.h"
#include "path_tools.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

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
  const auto old = e2e::wait_for_roles(run.log, {"old-service", "old-child", "old-grandchild"});
  ASSERT_EQ(old.size(), 3u) << e2e::read_file(run.log);

  // The kill runs are logged among the services' lines, in the order they happened.
  e2e::RecordingTools tools({}, run.log);
  run.start("", "tree", {"--report"}, {{"PATH", tools.path()}});  // sidecar in place
  ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 30s)) << run.shell->out();
  EXPECT_TRUE(e2e::all_gone(e2e::pids_of(old), 5s));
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
  e2e::expect_status_zero(*run.shell);
}

}  // namespace
