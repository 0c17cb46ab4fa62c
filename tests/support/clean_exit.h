#pragma once
// The one check that a program a test started ended the way a quit should
// end it: by itself, within the limit, with status 0.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>

#include "launched.h"

namespace test_support {

// Waits for `program` to end and expects it to have ended with status 0.
inline void expect_clean_exit(Launched& program, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto status = program.wait_for_exit(limit);
  ASSERT_TRUE(status) << "still running after " << limit.count() << " ms; stdout:\n"
                      << program.out() << "stderr:\n"
                      << program.err();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "; stderr:\n"
                                                               << program.err();
}

// Asks `program` to quit as the session does (SIGTERM) and expects status 0.
inline void quit_cleanly(Launched& program, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  program.signal(SIGTERM);
  expect_clean_exit(program, limit);
}

}  // namespace test_support
