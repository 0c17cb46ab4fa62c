#include "deadline.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;

TEST(Deadline, RunsItsActionOnceTheLimitPassesAndNeverAfterItIsDisarmed) {
  std::atomic<int> expired_runs = 0;
  {
    fw::detail::Deadline deadline(20ms, [&] { ++expired_runs; });
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(deadline.expired());
  }
  EXPECT_EQ(expired_runs, 1);

  std::atomic<int> disarmed_runs = 0;
  {
    fw::detail::Deadline deadline(10s, [&] { ++disarmed_runs; });
    EXPECT_FALSE(deadline.expired());
  }  // returns at once, well before the limit
  EXPECT_EQ(disarmed_runs, 0);
}

}  // namespace
