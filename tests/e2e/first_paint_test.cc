// The loading page stays on screen until the service's page has painted
// content of its own, however long its scripts take; never a white window.

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "x11_probe.h"

namespace first_paint {

using namespace std::chrono_literals;
using e2e::ShellRun;

TEST(FirstPaint, TheLoadingPageStaysUntilTheServicePagePaintsContent) {
  ShellRun run;
  run.start(HOSTILE_SERVICE, "late-paint");
  x11_probe::Display display;
  const auto window = display.find("Plimsar", 30s, run.shell->pid());
  ASSERT_TRUE(window);
  const auto [width, height] = display.size(*window);
  const auto corner = [&, width = width, height = height] { return display.pixel(*window, width - 20, height - 20); };
  const x11_probe::Rgb loading{0x0f, 0x17, 0x2a};  // the loading page's background
  const x11_probe::Rgb white{255, 255, 255};
  const auto asked_for = [&](const std::string& target) {
    return e2e::read_file(run.log).find("request GET " + target + "\n") != std::string::npos;
  };
  ASSERT_TRUE(test_support::eventually([&] { return asked_for("/"); }, 60s)) << run.shell->err();

  // From the window's request for the service's page until that page paints,
  // two seconds later: the loading page, sample after sample.
  int samples = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!asked_for("/painting") && std::chrono::steady_clock::now() < until) {
    const auto seen = corner();
    ASSERT_TRUE(seen == loading) << "sample " << samples << " shows #" << std::hex << int(seen.r) << ' ' << int(seen.g)
                                 << ' ' << int(seen.b) << " before the page painted";
    ++samples;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(asked_for("/painting"));
  EXPECT_GT(samples, 20) << "the page painted too soon to tell";
  // Once it has painted, the page shows as it is: it sets no background, so white.
  EXPECT_TRUE(test_support::eventually([&] { return corner() == white; }, 5s)) << "the page's empty area is not white";
  e2e::quit_cleanly(*run.shell);
}

}  // namespace first_paint
