#include "framework/error.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorChain, ContextGoesInFrontAndOneLineJoinsWithColonSpace) {
  fw::Error error = fw::Error("No such file or directory (os error 2)").context("inner step").context("outer step");
  EXPECT_EQ(error.chain(), (std::vector<std::string>{"outer step", "inner step", "No such file or directory (os error 2)"}));
  EXPECT_EQ(error.one_line(), "outer step: inner step: No such file or directory (os error 2)");
  EXPECT_EQ(fw::Error("alone").one_line(), "alone");
}

TEST(ErrorChain, WithContextLeavesSuccessAlone) {
  fw::Result<int> ok = 7;
  EXPECT_EQ(*fw::with_context(ok, "never shown"), 7);
  fw::Result<int> failed = fw::fail("root");
  EXPECT_EQ(fw::with_context(failed, "outer").error().one_line(), "outer: root");
}

TEST(ErrorChain, DebugFormQuotesEachMessage) {
  EXPECT_EQ(fw::Error("say \"hi\"").context("outer").debug(), R"(Error { chain: ["outer", "say \"hi\""] })");
}

}  // namespace
