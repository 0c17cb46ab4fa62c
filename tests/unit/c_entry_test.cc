// The guard at every entry from C: a throwing callback yields its fallback
// and one line on standard error, and nothing escapes.

#include "c_entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using fw::detail::guard_c_entry;

TEST(CEntryGuard, PassesResultsThroughAndTurnsAnyExceptionIntoTheFallback) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int expected;
    std::string printed;
  };
  const Case cases[] = {
      {"returns normally", [] { return 7; }, 7, ""},
      {"a standard exception", []() -> int { throw std::runtime_error("broken pipe"); }, -1,
       "exception in the test callback: broken pipe\n"},
      {"anything else", []() -> int { throw 42; }, -1, "exception in the test callback: unknown exception\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(guard_c_entry("the test callback", c.body, -1), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
  }
}

TEST(CEntryGuard, ACallbackWithoutResultIsGuardedToo) {
  testing::internal::CaptureStderr();
  guard_c_entry("the void callback", [] { throw std::logic_error("no window"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "exception in the void callback: no window\n");
  static_assert(noexcept(guard_c_entry("x", [] {})), "the guard itself never throws");
}

}  // namespace
