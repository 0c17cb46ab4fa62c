// The stale cleanup on real orphans. An orphan is adopted by the nearest child
// subreaper, which on this kind of machine need not be pid 1; so each orphan
// test reruns itself as pid 1 of a fresh PID namespace (root, util-linux's
// unshare), where it adopts the orphans itself and ps sees only its own
// processes. The namespace ends with the test, taking every process in it.

#include "kestovar_sidecar/stale_cleanup.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "framework/paths.h"
#include "process_fixture.h"

namespace plimsar {
namespace {

using test::ProcessLog;
using test::RecordedTools;
using test::TempDir;

const std::string kPsRun = "ps -axww -o pid=,ppid=,command=";

struct Outcome {
  bool started = false;
  int status = 0;
  std::string output;
};

Outcome run(const std::vector<std::string>& argv) {
  std::vector<gchar*> c_argv;
  for (const auto& arg : argv) c_argv.push_back(const_cast<gchar*>(arg.c_str()));
  c_argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  Outcome outcome;
  GError* error = nullptr;
  outcome.started = g_spawn_sync(nullptr, c_argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                 &outcome.status, &error);
  outcome.output = std::string(out ? out : "") + (err ? err : "") + (error ? error->message : "");
  g_free(out);
  g_free(err);
  g_clear_error(&error);
  return outcome;
}

// Runs the current test again as pid 1 of a new PID namespace and reports its
// outcome as this test's.
void rerun_as_pid_one() {
  const auto probe = run({"unshare", "--pid", "--fork", "--mount-proc", "true"});
  if (!probe.started || !g_spawn_check_wait_status(probe.status, nullptr)) {
    GTEST_SKIP() << "needs orphans adopted by pid 1, and cannot create a PID namespace for that here: "
                 << probe.output;
  }
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const auto exe = fw::current_exe();
  ASSERT_TRUE(exe);
  const auto inner =
      run({"unshare", "--pid", "--fork", "--mount-proc", exe->string(),
           std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name(), "--gtest_color=no"});
  if (!inner.started || !g_spawn_check_wait_status(inner.status, nullptr)) {
    ADD_FAILURE() << "inside the PID namespace:\n" << inner.output;
  } else if (inner.output.find("[  SKIPPED ]") != std::string::npos) {
    GTEST_SKIP() << "skipped inside the PID namespace:\n" << inner.output;
  } else if (inner.output.find("[  PASSED  ] 1 test") == std::string::npos) {
    ADD_FAILURE() << "no passing test inside the PID namespace:\n" << inner.output;
  }
}

#define RUN_AS_PID_ONE()  \
  if (::getpid() != 1) {  \
    rerun_as_pid_one();   \
    return;               \
  }

class StaleCleanup : public testing::Test {
 protected:
  // A copy of the helper program at `path`, standing in for a service or a
  // shell installed there.
  std::filesystem::path install(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(test::helper_program(), path);
    return path;
  }

  // Starts `program` as the helper tree `shape` from a parent that exits at
  // once, and waits until the tree is ready.
  std::map<std::string, test::Up> orphan(const std::filesystem::path& program, const std::string& shape,
                                         const std::vector<std::string>& names) {
    const pid_t launcher =
        test::spawn({test::helper_program().string(), "orphan", program.string(), "tree", log_.path().string(), shape});
    reaper_.process(launcher);
    EXPECT_TRUE(test::wait_child(launcher));
    auto up = log_.wait_up(names);
    if (up.contains(names[0])) reaper_.group(up.at(names[0]).pid);
    return up;
  }

  // Starts `program` as the helper tree `shape` under a parent that stays.
  std::map<std::string, test::Up> with_parent(const std::filesystem::path& program, const std::string& shape,
                                              const std::vector<std::string>& names) {
    const pid_t parent =
        test::spawn({test::helper_program().string(), "parent", program.string(), "tree", log_.path().string(), shape});
    reaper_.process(parent);
    auto up = log_.wait_up(names);
    if (up.contains(names[0])) reaper_.group(up.at(names[0]).pid);
    return up;
  }

  TempDir dir_;
  ProcessLog log_{dir_ / "log"};
  test::Reaper reaper_;
};

TEST_F(StaleCleanup, SweepsTheOrphanedServicesOfThisInstallationOnly) {
  RUN_AS_PID_ONE();
  const auto app = dir_ / "app";
  const auto service = install(app / "kestovar_sidecar");
  const auto sibling = install(app / "kestovar_sidecar_v2");
  const auto shell = install(app / "plimsar");
  const auto elsewhere = install(dir_ / "other" / "kestovar_sidecar");
  std::filesystem::create_directory_symlink(app, dir_ / "app-link");

  // Started one after another, so their ids and the listing follow this order.
  std::map<std::string, test::Up> up;
  up.merge(orphan(service, "S1(S1a(S1b),S1c)", {"S1", "S1a", "S1b", "S1c"}));
  up.merge(orphan(service, "S2", {"S2"}));
  up.merge(orphan(sibling, "V", {"V"}));       // a longer name with the same start: matched
  up.merge(with_parent(service, "P", {"P"}));  // parent alive: another shell's service
  up.merge(orphan(elsewhere, "O", {"O"}));     // another installation
  up.merge(orphan(dir_ / "app-link" / "kestovar_sidecar", "L", {"L"}));  // same file, other path
  up.merge(orphan(shell, "Shell", {"Shell"}));  // the shell itself, adopted by pid 1
  ASSERT_EQ(up.size(), 10u);
  for (const char* name : {"S1", "S2", "V", "O", "L", "Shell"}) ASSERT_EQ(test::parent_of(up[name].pid), 1) << name;
  ASSERT_NE(test::parent_of(up["P"].pid), 1);

  RecordedTools tools;
  cleanup_stale_kestovar_sidecars_of(shell);
  const auto runs = tools.runs();

  std::vector<std::string> expected = {kPsRun};
  for (const auto& command : test::sweep_commands({"pgrep S1", "pgrep S1a", "pgrep S1b", "kill S1b", "kill S1a",
                                                   "pgrep S1c", "kill S1c", "kill S1",  //
                                                   "pgrep S2", "kill S2",               //
                                                   "pgrep V", "kill V"},
                                                  up)) {
    expected.push_back(command);
  }
  EXPECT_EQ(tools.commands(), expected);
  test::expect_signalled_by_kill_runs(runs, up, log_.wait_terms({"S1", "S1a", "S1b", "S1c", "S2", "V"}));
  for (const char* name : {"P", "O", "L", "Shell"}) EXPECT_TRUE(test::is_running(up[name].pid)) << name;
  for (const auto& term : log_.terms()) {
    EXPECT_TRUE(term.name.starts_with("S") || term.name == "V") << term.name << " was signalled";
  }
}

TEST_F(StaleCleanup, EntryPointLooksBesideTheRunningExecutable) {
  RUN_AS_PID_ONE();
  // The build puts a copy of the helper named kestovar_sidecar beside this
  // test executable.
  const auto exe = fw::current_exe();
  ASSERT_TRUE(exe);
  const auto up = orphan(exe->parent_path() / "kestovar_sidecar", "E(Ea)", {"E", "Ea"});
  ASSERT_EQ(test::parent_of(up.at("E").pid), 1);

  RecordedTools tools;
  cleanup_stale_kestovar_sidecars();
  std::vector<std::string> expected = {kPsRun};
  for (const auto& command : test::sweep_commands({"pgrep E", "pgrep Ea", "kill Ea", "kill E"}, up)) {
    expected.push_back(command);
  }
  EXPECT_EQ(tools.commands(), expected);
  test::expect_signalled_by_kill_runs(tools.runs(), up, log_.wait_terms({"E", "Ea"}));
}

TEST_F(StaleCleanup, WithoutPsTouchesNothing) {
  RUN_AS_PID_ONE();
  const auto service = install(dir_ / "app" / "kestovar_sidecar");
  const auto up = orphan(service, "S", {"S"});
  ASSERT_EQ(test::parent_of(up.at("S").pid), 1);

  RecordedTools tools({"pgrep", "kill", "lsof"});  // no ps on the search path
  cleanup_stale_kestovar_sidecars_of(dir_ / "app" / "plimsar");
  EXPECT_EQ(tools.commands(), std::vector<std::string>{});
  EXPECT_TRUE(test::is_running(up.at("S").pid));
}

TEST_F(StaleCleanup, WithNoLeftoverRunsOnlyPs) {
  // Needs no orphans: nothing here can match a fresh directory.
  RecordedTools tools;
  cleanup_stale_kestovar_sidecars_of(dir_ / "app" / "plimsar");
  EXPECT_EQ(tools.commands(), std::vector<std::string>{kPsRun});
}

}  // namespace
}  // namespace plimsar
