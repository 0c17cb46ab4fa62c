#pragma once
// Waiting for something another thread or process brings about. Test and
// benchmark code only.

#include <chrono>
#include <functional>

namespace test_support {

using namespace std::chrono_literals;

// Polls `condition` until it holds or `limit` has passed, sleeping `poll`
// between checks. The condition is checked once more after the limit, so a
// slow machine that let the time run out while the thing happened still
// counts it. True when the condition held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll = 10ms);

}  // namespace test_support
