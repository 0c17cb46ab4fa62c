// Between the loading page and the service's page the window never shows an
// empty white frame: the loading page stays until the service's page has
// painted content.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "e2e_support.h"
#include "x11_probe.h"

namespace paint_hold {

using namespace std::chrono_literals;
using e2e::ShellRun;

TEST(PaintHold, TheLoadingPageStaysUntilTheServicePagePaints) {
  ShellRun run;
  run.start(HOSTILE_SERVICE, "slow-paint");
  x11_probe::Display display;
  const auto window = display.find("Plimsar", 60s, run.shell->pid());
  ASSERT_TRUE(window);
  const x11_probe::Rgb loading{0x0f, 0x17, 0x2a}, white{255, 255, 255};
  const auto asked = [&] { return e2e::read_file(run.log).find("request GET /\n") != std::string::npos; };

  // Samples a corner of the window from before the service's page is asked
  // for until it shows white (the page sets no background of its own).
  std::optional<std::chrono::steady_clock::time_point> asked_at, white_at;
  std::vector<std::string> other_colours;
  std::string changes;  // every change of colour, for the failure message
  std::string last_colour;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && !white_at) {
    const auto [width, height] = display.size(*window);
    const auto pixel = display.pixel(*window, width - 20, height - 20);
    const auto now = std::chrono::steady_clock::now();
    if (!asked_at && asked()) {
      asked_at = now;
      changes += " asked@" + std::to_string((now - started) / 1ms);
    }
    const std::string colour = std::to_string(pixel.r) + "," + std::to_string(pixel.g) + "," + std::to_string(pixel.b);
    if (colour != last_colour) changes += " " + colour + "@" + std::to_string((now - started) / 1ms);
    last_colour = colour;
    if (pixel == white) {
      white_at = now;
    } else if (!(pixel == loading) && asked_at) {
      other_colours.push_back(colour);
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(asked_at) << "the service's page was never asked for:" << changes;
  ASSERT_TRUE(white_at) << "the service's page never showed:" << changes;
  // The page paints its first content two seconds after it arrived; white
  // any earlier is an empty frame.
  EXPECT_GE(*white_at - *asked_at, 1800ms) << "white after "
      << std::chrono::duration_cast<std::chrono::milliseconds>(*white_at - *asked_at).count() << " ms:" << changes;
  EXPECT_TRUE(other_colours.empty()) << "neither the loading page nor the service's: " << other_colours.front();
  run.shell->signal(SIGTERM);
  e2e::expect_clean_exit(*run.shell);
}

}  // namespace paint_hold
