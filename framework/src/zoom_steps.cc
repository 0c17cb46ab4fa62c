#include "zoom_steps.h"

#include <algorithm>
#include <iterator>

namespace fw::detail {
namespace {

// Levels within this of a step count as that step (1.1 read back as 1.0999…).
constexpr double kSameLevel = 0.001;

}  // namespace

double zoom_in(double level) {
  const auto* next =
      std::find_if(std::begin(kZoomSteps), std::end(kZoomSteps), [&](double step) { return step > level + kSameLevel; });
  return next == std::end(kZoomSteps) ? kZoomSteps[std::size(kZoomSteps) - 1] : *next;
}

double zoom_out(double level) {
  const auto next = std::find_if(std::rbegin(kZoomSteps), std::rend(kZoomSteps),
                                  [&](double step) { return step < level - kSameLevel; });
  return next == std::rend(kZoomSteps) ? kZoomSteps[0] : *next;
}

}  // namespace fw::detail
