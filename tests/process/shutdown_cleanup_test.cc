// The shutdown cleanup on a real service started through the child-process
// facility, with a tree below it and another process holding a port.

#include "kestovar_sidecar/shutdown_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "framework/runtime.h"
#include "process_fixture.h"

namespace plimsar {
namespace {

using test::ProcessLog;
using test::RecordedTools;
using test::TempDir;

class ShutdownCleanup : public testing::Test {
 protected:
  // Starts the helper tree `shape` as a service through the facility, records
  // it in the state with `port`, and returns the future of its end.
  std::future<fw::Terminated> record_service(const std::string& shape, const std::vector<std::string>& names,
                                             uint16_t port) {
    auto spawned = fw::Command(test::helper_program()).args({"tree", log_.path().string(), shape}).spawn();
    if (!spawned) {
      ADD_FAILURE() << spawned.error().one_line();
      return {};
    }
    const uint32_t pid = spawned->child.pid();
    reaper_.group_reaped_elsewhere(static_cast<pid_t>(pid));
    up_.merge(log_.wait_up(names));

    std::promise<fw::Terminated> ended;
    auto future = ended.get_future();
    runtime_.spawn_detached([](fw::EventStream events, std::promise<fw::Terminated> on_end) -> fw::Task<void> {
      while (auto event = co_await events.next()) {
        if (const auto* terminated = std::get_if<fw::Terminated>(&*event)) {
          on_end.set_value(*terminated);
          co_return;
        }
      }
    }(std::move(spawned->events), std::move(ended)));

    (void)state_.store(KestovarHandle{.child = std::move(spawned->child), .port = port});
    return future;
  }

  // A process outside the service's tree listening on a free port.
  uint16_t start_listener(const std::string& name) {
    const pid_t pid = test::spawn({test::helper_program().string(), "listen", log_.path().string(), name});
    reaper_.process(pid);
    up_.merge(log_.wait_up({name}));
    return static_cast<uint16_t>(up_[name].port);
  }

  // A process of user `uid` listening on [::1]:`port` alone.
  void start_listener_of_user(const std::string& name, uint16_t port, uint32_t uid) {
    const pid_t pid = test::spawn({test::helper_program().string(), "listen-as", log_.path().string(), name,
                                   std::to_string(port), std::to_string(uid)});
    reaper_.process(pid);
    up_.merge(log_.wait_up({name}));
  }

  TempDir dir_;
  ProcessLog log_{dir_ / "log"};
  test::Reaper reaper_;
  fw::Runtime runtime_{2};
  KestovarState state_;
  std::map<std::string, test::Up> up_;
};

TEST_F(ShutdownCleanup, SweepsTheTreeKillsTheServiceAndSignalsWhatHoldsItsPort) {
  const uint16_t port = start_listener("L");
  // The service reports SIGTERM but stays, so only the forced kill ends it.
  auto ended = record_service("S!(C(G))", {"S", "C", "G"}, port);
  ASSERT_TRUE(ended.valid());

  RecordedTools tools;
  cleanup_kestovar_sidecar(state_);
  const auto runs = tools.runs();

  auto expected = test::sweep_commands({"pgrep S", "pgrep C", "pgrep G", "kill G", "kill C", "kill S"}, up_);
  expected.push_back("lsof -tiTCP:" + std::to_string(port) + " -sTCP:LISTEN");
  expected.push_back("kill -TERM " + std::to_string(up_["L"].pid));
  EXPECT_EQ(tools.commands(), expected);

  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const fw::Terminated terminated = ended.get();
  EXPECT_EQ(terminated.signal, SIGKILL);

  // The service may be killed before its SIGTERM handler gets to report, so
  // only the others are checked for who signalled them.
  const auto terms = log_.wait_terms({"G", "C", "L"});
  auto reported = up_;
  reported.erase("S");
  test::expect_signalled_by_kill_runs(runs, reported, terms);
  EXPECT_FALSE(test::is_running(up_["G"].pid));
  EXPECT_FALSE(test::is_running(up_["C"].pid));

  // The exit event after the exit request: the slot is empty, nothing runs.
  cleanup_kestovar_sidecar(state_);
  EXPECT_EQ(tools.commands().size(), expected.size());
}

TEST_F(ShutdownCleanup, LeavesAListenerOfAnotherUserOnThePortAloneAndSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process of another user needs root";
  constexpr uint32_t kNobody = 65534;
  // Ours on 127.0.0.1, another user's on [::1], both on the service's port:
  // the service binds 0.0.0.0, which does not keep the other from it.
  const uint16_t port = start_listener("L");
  start_listener_of_user("N", port, kNobody);
  auto ended = record_service("S", {"S"}, port);
  ASSERT_TRUE(ended.valid());

  RecordedTools tools;
  const auto err_path = dir_ / "stderr";
  {
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err_fd, 0);
    test::Redirect err(STDERR_FILENO, err_fd);
    ::close(err_fd);
    cleanup_kestovar_sidecar(state_);
  }

  auto expected = test::sweep_commands({"pgrep S", "kill S"}, up_);
  expected.push_back("lsof -tiTCP:" + std::to_string(port) + " -sTCP:LISTEN");
  expected.push_back("kill -TERM " + std::to_string(up_["L"].pid));
  EXPECT_EQ(tools.commands(), expected);
  log_.wait_terms({"L"});
  EXPECT_TRUE(test::is_running(up_["N"].pid));
  const auto terms = log_.terms();
  EXPECT_TRUE(std::ranges::none_of(terms, [](const test::Term& term) { return term.name == "N"; }));

  std::ostringstream err;
  err << std::ifstream(err_path).rdbuf();
  EXPECT_EQ(err.str(), "port " + std::to_string(port) + ": left alone process " + std::to_string(up_["N"].pid) +
                           " of user 65534, not the shell's user 0\n");
}

TEST_F(ShutdownCleanup, RunsNoToolWithoutARecordedService) {
  RecordedTools tools;
  cleanup_kestovar_sidecar(state_);
  cleanup_kestovar_sidecar(state_);
  EXPECT_EQ(tools.commands(), std::vector<std::string>{});
}

TEST_F(ShutdownCleanup, WithoutLsofStillSweepsAndKills) {
  const uint16_t port = start_listener("L");
  auto ended = record_service("S(C)", {"S", "C"}, port);
  ASSERT_TRUE(ended.valid());

  RecordedTools tools({"ps", "pgrep", "kill"});  // no lsof on the search path
  cleanup_kestovar_sidecar(state_);
  EXPECT_EQ(tools.commands(), test::sweep_commands({"pgrep S", "pgrep C", "kill C", "kill S"}, up_));
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(test::is_running(up_["L"].pid));
}

}  // namespace
}  // namespace plimsar
