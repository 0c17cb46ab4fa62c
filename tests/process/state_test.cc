// The service slot with a real child in it: what port() reports through
// a run, and the slot closing for good at exit.

#include "kestovar_sidecar/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "eventually.h"
#include "framework/child_process.h"
#include "kestovar_sidecar/launch_params.h"
#include "process_fixture.h"

namespace plimsar {
namespace {

using namespace std::chrono_literals;

// A real child to put in the slot: `sleep` for as long as `seconds`.
KestovarHandle running_child(uint16_t port, const char* seconds = "30") {
  auto spawned = fw::Command("/bin/sleep").args({seconds}).spawn();
  EXPECT_TRUE(spawned) << spawned.error().one_line();
  return KestovarHandle{.child = std::move(spawned->child), .port = port};
}

TEST(KestovarState, ActivePortFollowsTheSlotThroughARun) {
  KestovarState state;
  EXPECT_FALSE(state.port());

  auto ending = running_child(18234, "0");
  const auto pid = static_cast<pid_t>(ending.child.pid());
  EXPECT_FALSE(state.store(std::move(ending)));
  EXPECT_EQ(state.port(), 18234);
  EXPECT_TRUE(test_support::eventually([pid] { return !test::is_running(pid); }, 10s)) << "the child ends by itself";
  EXPECT_EQ(state.port(), 18234) << "a service that ended keeps its record until the exit";

  auto taken = state.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->port, 18234);
  EXPECT_FALSE(state.port());
  EXPECT_FALSE(state.take()) << "a second take finds nothing";
}

// A service that ended, or failed its start, is taken out for a new start
// while the application goes on: the slot stays open, and an exit meanwhile
// waits for the remains to be stopped.
TEST(KestovarState, AnEndedServiceIsNotRunningAndIsTakenOutForANewStart) {
  KestovarState state;
  auto handle = running_child(18234);
  handle.end = std::make_shared<ServiceEnd>();
  const auto end = handle.end;
  EXPECT_FALSE(state.store(std::move(handle)));
  ASSERT_TRUE(state.running());
  EXPECT_EQ(state.running()->port, 18234);
  end->set({.code = 0, .signal = std::nullopt});
  EXPECT_FALSE(state.running()) << "an ended service is not reused";
  EXPECT_EQ(state.port(), 18234);

  ASSERT_TRUE(state.begin_launch());
  std::optional<KestovarHandle> at_exit;
  std::thread exit_cleanup([&] { at_exit = state.take(); });
  auto left = state.take_for_new_start();
  ASSERT_TRUE(left);
  EXPECT_TRUE(std::move(left->child).kill());
  state.end_launch();
  exit_cleanup.join();
  EXPECT_FALSE(at_exit) << "the exit found the slot already emptied, after the stop";
}

TEST(KestovarState, AfterTheExitCleanupNothingCanBeStored) {
  KestovarState state;
  EXPECT_FALSE(state.take());
  EXPECT_TRUE(state.closed());
  auto handle = running_child(4000);
  const uint32_t pid = handle.child.pid();
  auto refused = state.store(std::move(handle));
  ASSERT_TRUE(refused) << "the handle comes back so its service can be stopped";
  EXPECT_EQ(refused->child.pid(), pid);
  EXPECT_FALSE(state.port());
  EXPECT_TRUE(std::move(refused->child).kill());
}

TEST(KestovarState, TheExitCleanupWaitsForAStartUnderWayAndGetsItsHandle) {
  KestovarState state;
  ASSERT_TRUE(state.begin_launch());
  std::optional<KestovarHandle> taken;
  std::thread exit_cleanup([&] { taken = state.take(); });
  // Closed is set under the lock the take then waits on: seen closed, it waits.
  ASSERT_TRUE(test_support::eventually([&] { return state.closed(); }, 10s));
  EXPECT_FALSE(state.begin_launch()) << "no new start once the exit has begun";
  auto handle = running_child(6000);
  EXPECT_FALSE(state.store(std::move(handle))) << "the start under way may still record its service";
  exit_cleanup.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->port, 6000);
  EXPECT_TRUE(std::move(taken->child).kill());

  KestovarState failed_start;
  ASSERT_TRUE(failed_start.begin_launch());
  failed_start.end_launch();
  EXPECT_FALSE(failed_start.take()) << "a failed start leaves nothing to wait for";
}

}  // namespace
}  // namespace plimsar
