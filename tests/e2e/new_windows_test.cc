// The service's own pages open in windows of the shell's own when the user
// clicks their way there; nothing else opens anything.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "e2e_support.h"
#include "x11_probe.h"

namespace new_windows {

using namespace std::chrono_literals;
using e2e::ShellRun;

struct OpenerRun {
  ShellRun run;
  std::string main_window;

  OpenerRun() {
    run.start(HOSTILE_SERVICE, "new-windows", {"--watch", "location.href"});
    EXPECT_TRUE(run.shell->wait_for_output("watch: \"http://", 60s)) << run.shell->out() << run.shell->err();
    x11_probe::Display display;
    const auto found = display.find("Plimsar", 10s, run.shell->pid());
    EXPECT_TRUE(found);
    main_window = found ? std::to_string(*found) : "0";
  }

  bool asked_for(const std::string& target, std::chrono::milliseconds limit = 10s) const {
    return test_support::eventually(
        [&] { return e2e::read_file(run.log).find("request GET " + target + "\n") != std::string::npos; }, limit);
  }
  int windows() const { return e2e::visible_windows("--pid " + std::to_string(run.shell->pid())); }
  bool windows_become(int count) const {
    return test_support::eventually([&] { return windows() == count; }, 10s);
  }
  // Clicks the opener page's row `row` (80 pixels each), with every opened
  // window moved off it first (there is no window manager to place them).
  void click_row(int row) const {
    const std::string others = "for w in $(xdotool search --onlyvisible --pid " + std::to_string(run.shell->pid()) +
                               "); do [ $w = " + main_window + " ] || xdotool windowmove $w 1400 0; done";
    ASSERT_EQ(std::system(others.c_str()), 0) << others;
    const std::string command =
        "xdotool mousemove --window " + main_window + " 150 " + std::to_string(row * 80 + 40) + " click 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST(NewWindows, OnlyTheServicesOwnPagesOpenAndOnlyAfterAClick) {
  OpenerRun page;
  EXPECT_TRUE(page.asked_for("/unasked-result?true")) << "a window.open without a click was refused";
  page.click_row(3);  // another loopback host
  page.click_row(4);  // mailto:
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(page.windows(), 1);
  const std::string log = e2e::read_file(page.run.log);
  EXPECT_EQ(log.find("/elsewhere"), std::string::npos) << log;
  EXPECT_EQ(log.find("/unasked\n"), std::string::npos) << log;
  EXPECT_EQ(page.run.shell->out().find("child_process|open admitted"), std::string::npos);

  page.click_row(0);
  EXPECT_TRUE(page.asked_for("/seen?opener=true&")) << "the page opened, its opener set\n" << e2e::read_file(page.run.log);
  EXPECT_TRUE(page.windows_become(2));
  page.click_row(2);
  EXPECT_TRUE(page.asked_for("/seen?opener=true&scripted")) << "window.open after a click";
  EXPECT_TRUE(page.windows_become(3));

  // A page that calls window.close() goes; the others stay.
  page.click_row(1);
  EXPECT_TRUE(page.asked_for("/seen?opener=true&close"));
  EXPECT_TRUE(page.windows_become(4));
  EXPECT_TRUE(page.windows_become(3)) << "the self-closing window is gone, the others stay";
  // The opened pages each called the bridge: refused, as for any page of
  // the service.
  EXPECT_EQ(page.run.shell->out().find("admitted"), std::string::npos) << page.run.shell->out();

  // Closing the main window quits, opened windows and all.
  x11_probe::Display display;
  display.request_close(static_cast<::Window>(std::stoul(page.main_window)));
  e2e::expect_clean_exit(*page.run.shell, 30s);
}

}  // namespace new_windows
