#include "zoom_steps.h"

#include <gtest/gtest.h>

namespace {

TEST(ZoomSteps, StepToTheNeighbouringLevelAndStopAtTheEnds) {
  const struct {
    double from, in, out;
  } cases[] = {
      {1.0, 1.1, 0.9},      // the usual start
      {1.0999999, 1.25, 1.0},  // a level read back with rounding counts as its step
      {1.2, 1.25, 1.1},     // between steps: to the neighbours
      {5.0, 5.0, 4.0},      // the largest stays
      {0.25, 0.33, 0.25},   // the smallest stays
      {9.0, 5.0, 5.0},      // beyond the steps: back into them
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(fw::detail::zoom_in(c.from), c.in) << c.from;
    EXPECT_DOUBLE_EQ(fw::detail::zoom_out(c.from), c.out) << c.from;
  }
}

}  // namespace
