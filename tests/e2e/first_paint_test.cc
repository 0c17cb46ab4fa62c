// The loading page stays on screen until the service's page has painted
// content of its own, however long its scripts take; never a white window.

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "x11_probe.h"

namespace first_paint {

using namespace std::chrono_literals;
using e2e::ShellRun;

const x11_probe::Rgb kLoading{0x0f, 0x17, 0x2a};  // the loading page's background
const x11_probe::Rgb kWhite{255, 255, 255};

// A shell with the stand-in `mode`, watched from the moment its window asks
// for the service's page.
struct PaintRun {
  ShellRun run;
  x11_probe::Display display;
  std::optional<Window> window;
  int width = 0, height = 0;

  explicit PaintRun(const std::string& mode, const std::string& screen_scale = "1",
                    std::optional<std::string> hold_seconds = std::nullopt) {
    run.start(HOSTILE_SERVICE, mode, {"--report"},
              {{"GDK_SCALE", screen_scale}, {"HELPER_SERVICE_HOLD_SECONDS", std::move(hold_seconds)}});
    window = display.find("Plimsar", 30s, run.shell->pid());
    if (window) std::tie(width, height) = display.size(*window);
    EXPECT_TRUE(window);
    EXPECT_TRUE(test_support::eventually([&] { return asked_for("/"); }, 60s)) << run.shell->err();
  }
  ~PaintRun() { e2e::quit_cleanly(*run.shell); }

  bool asked_for(const std::string& target) const {
    return e2e::read_file(run.log).find("request GET " + target + "\n") != std::string::npos;
  }
  // A corner where the loading page has only its background and the service's
  // pages only theirs.
  x11_probe::Rgb corner() const { return display.pixel(*window, width - 20, height - 20); }

  // Samples the corner every 20 ms while `going_on` holds, for `limit` at most;
  // the number of samples, each of which showed the loading page.
  int loading_page_samples(const std::function<bool()>& going_on, std::chrono::milliseconds limit) const {
    int samples = 0;
    for (const auto until = std::chrono::steady_clock::now() + limit;
         going_on() && std::chrono::steady_clock::now() < until; ++samples) {
      const auto seen = corner();
      if (!(seen == kLoading)) {
        ADD_FAILURE() << "sample " << samples << " shows #" << std::hex << int(seen.r) << ' ' << int(seen.g) << ' '
                      << int(seen.b) << " in place of the loading page";
        return samples;
      }
      std::this_thread::sleep_for(20ms);
    }
    return samples;
  }
};

// On an ordinary screen and on one scaled by 2, where the picture WebKit
// takes has twice the view's pixels.
TEST(FirstPaint, TheLoadingPageStaysUntilTheServicePagePaintsContent) {
  for (const char* scale : {"1", "2"}) {
    SCOPED_TRACE(std::string("screen scale ") + scale);
    [&] {
      PaintRun page("late-paint", scale);
      ASSERT_TRUE(page.window);
      // Two seconds from the window's request until the page paints.
      const int samples = page.loading_page_samples([&] { return !page.asked_for("/painting"); }, 10s);
      ASSERT_TRUE(page.asked_for("/painting"));
      EXPECT_GT(samples, 20) << "the page painted too soon to tell";
      // Once it has painted, the page shows as it is: it sets no background, so white.
      EXPECT_TRUE(test_support::eventually([&] { return page.corner() == kWhite; }, 5s))
          << "the page's empty area is not white";
    }();
  }
}

// A page that never paints content is shown after ten seconds all the same.
TEST(FirstPaint, APageThatNeverPaintsContentIsShownAfterTheBound) {
  PaintRun page("blank");
  ASSERT_TRUE(page.window);
  page.loading_page_samples([] { return true; }, 8s);
  EXPECT_TRUE(test_support::eventually([&] { return page.corner() == kWhite; }, 6s)) << "the loading page stays";
}

// A page that fails to load leaves the loading page in place, and the failure
// written into it shows at once, not a picture of it from before.
TEST(FirstPaint, AFailureWrittenIntoTheLoadingPageIsSeenAtOnce) {
  // "/" redirects where no window may go, two seconds after it was asked for:
  // the window is seen as it was before the failure, however busy the machine.
  PaintRun page("redirect-local", "1", "2");
  ASSERT_TRUE(page.window);
  std::this_thread::sleep_for(100ms);
  int width = 0, height = 0;
  const auto before = page.display.pixels(*page.window, width, height);
  ASSERT_TRUE(page.run.shell->wait_for_output("page-status: ", 30s)) << page.run.shell->out();
  ASSERT_TRUE(page.run.reported("page-status").starts_with("\"启动 Kestovar 失败")) << page.run.shell->out();
  EXPECT_TRUE(test_support::eventually([&] { return page.display.pixels(*page.window, width, height) != before; }, 2s))
      << "the window still shows the loading page as it was before the failure";
}

}  // namespace first_paint
