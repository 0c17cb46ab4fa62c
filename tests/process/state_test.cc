// The service slot with a real child in it: what port() reports through
// a run, poisoning, and the slot closing for good at exit.

#include "kestovar_sidecar/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/runtime.h"
#include "kestovar_sidecar/launch_params.h"

namespace plimsar {
namespace {

using namespace std::chrono_literals;

// A real child to put in the slot: `sleep` for as long as `seconds`.
KestovarHandle running_child(fw::Runtime& runtime, uint16_t port, const char* seconds = "30") {
  auto spawned = fw::Command("/bin/sleep").args({seconds}).spawn(runtime);
  EXPECT_TRUE(spawned) << spawned.error().one_line();
  const uint32_t pid = spawned->child.pid();
  return KestovarHandle{.child = std::move(spawned->child), .pid = pid, .port = port};
}

TEST(KestovarState, ActivePortFollowsTheSlotThroughARun) {
  fw::Runtime runtime(1);
  KestovarState state;
  EXPECT_FALSE(state.port());

  EXPECT_FALSE(state.store(running_child(runtime, 18234, "0")));
  EXPECT_EQ(state.port(), 18234);
  std::this_thread::sleep_for(200ms);  // the child has exited by itself
  EXPECT_EQ(state.port(), 18234) << "a service that ended keeps its record until the exit";

  auto taken = state.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->port, 18234);
  EXPECT_FALSE(state.port());
  EXPECT_FALSE(state.take()) << "a second take finds nothing";
}

TEST(KestovarState, AfterTheExitCleanupNothingCanBeStored) {
  fw::Runtime runtime(1);
  KestovarState state;
  EXPECT_FALSE(state.take());
  EXPECT_TRUE(state.closed());
  auto handle = running_child(runtime, 4000);
  const uint32_t pid = handle.pid;
  auto refused = state.store(std::move(handle));
  ASSERT_TRUE(refused) << "the handle comes back so its service can be stopped";
  EXPECT_EQ(refused->pid, pid);
  EXPECT_FALSE(state.port());
  EXPECT_TRUE(std::move(refused->child).kill());
}

TEST(KestovarState, TheExitCleanupWaitsForAStartUnderWayAndGetsItsHandle) {
  fw::Runtime runtime(1);
  KestovarState state;
  ASSERT_TRUE(state.begin_launch());
  std::optional<KestovarHandle> taken;
  std::thread exit_cleanup([&] { taken = state.take(); });
  std::this_thread::sleep_for(100ms);  // the take is now waiting
  EXPECT_FALSE(state.begin_launch()) << "no new start once the exit has begun";
  auto handle = running_child(runtime, 6000);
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

TEST(KestovarState, APoisonedSlotReadsAsEmptyAndStopsStoreAndTake) {
  fw::Runtime runtime(1);
  KestovarState state;
  EXPECT_FALSE(state.store(running_child(runtime, 5000, "1")));
  state.poison();
  EXPECT_FALSE(state.port());
  testing::internal::CaptureStderr();
  EXPECT_THROW((void)state.take(), StatePoisoned);
  EXPECT_THROW((void)state.store(running_child(runtime, 5001, "0")), StatePoisoned);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestovar sidecar state poisoned\nkestovar sidecar state poisoned\n");
}

}  // namespace
}  // namespace plimsar
