// The shell as a desktop application: one instance per session, one identity
// whatever it is started as.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <iostream>

#include "e2e_support.h"
#include "path_tools.h"
#include "session_bus.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using e2e::SessionBus;
using e2e::ShellRun;

// The last value the harness reported for its watched expression.
std::string last_watch_line(const test_support::Launched& shell) {
  std::string last;
  for (const auto& line : shell.out_lines()) {
    if (line.starts_with("watch: ")) last = line;
  }
  return last;
}

// Starts a shell with the stand-in service on `bus` and waits until it shows
// the service's page.
testing::AssertionResult start_first(ShellRun& run, const SessionBus& bus) {
  run.install_programs(HELPER_SERVICE);
  run.shell = run.launch("healthy", bus.shell_options());
  if (run.shell->wait_for_output("page-text: ", 60s)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << run.shell->out() << run.shell->err();
}

TEST(Desktop, ASecondLaunchRaisesTheFirstWindowAndEndsAtOnceHavingStartedNothing) {
  SessionBus bus;
  ASSERT_FALSE(bus.address.empty()) << bus.daemon.err();
  ShellRun run;
  ASSERT_TRUE(start_first(run, bus));

  // Another program's window covers the shell's.
  x11_probe::Display display;
  const auto shell_window = display.find("Plimsar", 10s, run.shell->pid());
  ASSERT_TRUE(shell_window);
  test_support::Launched cover(DRAG_SOURCE, {"about:blank", "0", "0"});
  const auto cover_window = display.find("drag source", 10s, cover.pid());
  ASSERT_TRUE(cover_window);
  ASSERT_TRUE(display.stacked_above(*cover_window, *shell_window));

  auto second = run.launch("healthy", bus.shell_options());
  ASSERT_NO_FATAL_FAILURE(e2e::expect_clean_exit(*second, 2s)) << "the second launch did not end within two seconds";
  EXPECT_EQ(second->out().find("event: ready"), std::string::npos) << second->out();
  EXPECT_TRUE(test_support::eventually([&] { return display.stacked_above(*shell_window, *cover_window); }, 5s))
      << "the first window was not raised";
  // One service only: the second launch started none.
  const auto recorded = e2e::read_file(run.log);
  std::size_t services = 0;
  for (auto at = recorded.find("up service "); at != std::string::npos; at = recorded.find("up service ", at + 1)) {
    ++services;
  }
  EXPECT_EQ(services, 1u) << recorded;
  e2e::quit_cleanly(*run.shell);
}

// Closing the window and starting again at once, as users do, while the
// first instance is still stopping its service: here an lsof that hangs (a
// dead network mount) holds its exit for the tool steps' deadline. The new
// launch must not be handed to the instance that is going away, nor wait for
// it: the first gave up the application's name when its window went.
TEST(Desktop, ALaunchWhileTheFirstIsQuittingOpensAWindowOfItsOwnAtOnce) {
  SessionBus bus;
  ASSERT_FALSE(bus.address.empty()) << bus.daemon.err();
  ShellRun run;
  run.install_programs(HELPER_SERVICE);
  e2e::HangingTools tools({"lsof"});
  run.shell = run.launch("healthy", e2e::shell_options({"--report"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address},
                                                                     {"PATH", tools.path()}}));
  ASSERT_TRUE(run.shell->wait_for_output("page-text: ", 60s)) << run.shell->out() << run.shell->err();

  run.shell->signal(SIGTERM);
  std::this_thread::sleep_for(300ms);
  x11_probe::Display display;
  auto second = run.launch("healthy", e2e::shell_options({"--report"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address}}));
  ASSERT_FALSE(run.shell->wait_for_exit(0ms)) << "the first had ended before: the overlap was not tested";
  const auto window = display.find("Plimsar", 15s, second->pid());
  const auto waited = std::chrono::nanoseconds(test_support::monotonic_ns() - second->started_ns());
  EXPECT_TRUE(window) << "no window of its own: " << second->out() << second->err();
  std::cout << "[ measured ] a launch while the first quits: window after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
  // Shown while the first still stops its service (its tool steps take their
  // whole 2 s here): nothing waited for the first to end or to answer.
  EXPECT_FALSE(run.shell->wait_for_exit(0ms)) << "the window came only once the first had ended";
  EXPECT_EQ(second->err().find("does not answer"), std::string::npos) << second->err();
  ASSERT_TRUE(second->wait_for_output("page-text: ", 60s)) << "no window of its own: " << second->out() << second->err();
  ASSERT_NO_FATAL_FAILURE(e2e::expect_clean_exit(*run.shell));
  e2e::quit_cleanly(*second);
}

// A first instance that is stopped (SIGSTOP, a debugger, a hung loop) keeps
// the application's name on the bus and answers nothing; GLib alone would
// hold the second launch for 25 s twice and then end it with no window.
TEST(Desktop, ALaunchWhileTheFirstDoesNotAnswerOpensAWindowOfItsOwnAndSaysWhy) {
  SessionBus bus;
  ASSERT_FALSE(bus.address.empty()) << bus.daemon.err();
  ShellRun run;
  ASSERT_TRUE(start_first(run, bus));
  run.shell->signal(SIGSTOP);

  x11_probe::Display display;
  auto second = run.launch("healthy", bus.shell_options());
  const auto window = display.find("Plimsar", 15s, second->pid());
  const auto waited = std::chrono::nanoseconds(test_support::monotonic_ns() - second->started_ns());
  EXPECT_TRUE(window) << "no window of its own: " << second->out() << second->err();
  EXPECT_GE(waited, 2s) << "it did not give the first its two seconds";
  EXPECT_TRUE(second->wait_for_output("page-text: ", 60s)) << "no service page of its own: " << second->err();
  EXPECT_TRUE(second->wait_for_error_output(
      "another Plimsar does not answer, this one runs on its own: no answer within 2000 ms\n", 0ms))
      << second->err();
  EXPECT_EQ(second->err().find("CRITICAL"), std::string::npos) << second->err();

  run.shell->signal(SIGCONT);
  e2e::quit_cleanly(*second);
  e2e::quit_cleanly(*run.shell);
  EXPECT_EQ(run.shell->err().find("CRITICAL"), std::string::npos) << run.shell->err();
}

TEST(Desktop, StartedThroughALinkOfAnotherNameTheWindowAndItsDataKeepTheApplicationsIdentity) {
  ShellRun run;
  run.install_programs(HELPER_SERVICE);
  std::filesystem::create_symlink(run.install.bin / "plimsar", run.install.root / "Foo");
  auto options = e2e::shell_options({"--report"});
  options.env["XDG_DATA_HOME"] = run.install.data.string();
  options.env["XDG_CACHE_HOME"] = (run.install.root / "cache").string();
  options.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  options.env["HELPER_SERVICE_MODE"] = "healthy";
  options.env["HELPER_SERVICE_LOG"] = run.log.string();
  run.shell = std::make_unique<test_support::Launched>(run.install.root / "Foo", options);
  ASSERT_TRUE(run.shell->wait_for_output("page-text: ", 60s)) << run.shell->out() << run.shell->err();

  x11_probe::Display display;
  const auto window = display.find("Plimsar", 10s, run.shell->pid());
  ASSERT_TRUE(window);
  EXPECT_EQ(display.wm_class(*window), std::make_pair(std::string("plimsar"), std::string("Plimsar")));
  const auto icons = display.icon_sizes(*window);
  for (int side : {32, 128, 256}) {
    EXPECT_NE(std::ranges::find(icons, std::make_pair(side, side)), icons.end()) << "no " << side << " icon";
  }
  EXPECT_TRUE(std::filesystem::is_directory(run.install.data / "com.plimsar.desktop" / "webkit"));
  EXPECT_TRUE(std::filesystem::is_directory(run.install.root / "cache" / "com.plimsar.desktop" / "webkit"));
  for (const auto& base : {run.install.data, run.install.root / "cache"}) {
    for (const char* name : {"Foo", "plimsar", "shell_harness"}) {
      EXPECT_FALSE(std::filesystem::exists(base / name)) << (base / name);
    }
  }
  e2e::quit_cleanly(*run.shell);
}

// Starts a shell of `run`'s installation with the stand-in `mode` and waits
// until the service's page is shown; gives its X window.
std::optional<Window> start_shown(ShellRun& run, x11_probe::Display& display, const std::string& mode,
                                  std::vector<std::string> args = {"--report"}) {
  run.shell = run.launch(mode, e2e::shell_options(std::move(args)));
  const auto shown = [](std::string_view line) { return line.starts_with("page-text: ") || line.starts_with("watch: \"http"); };
  if (!run.shell->wait_for_line(shown, 60s)) {
    ADD_FAILURE() << run.shell->out() << run.shell->err();
    return std::nullopt;
  }
  return display.find("Plimsar", 10s, run.shell->pid());
}

TEST(Desktop, TheServicePageWithoutABackgroundOfItsOwnShowsWhite) {
  ShellRun run;
  run.install_programs(HOSTILE_SERVICE);
  x11_probe::Display display;
  const auto window = start_shown(run, display, "plain");
  ASSERT_TRUE(window);
  const auto [width, height] = display.size(*window);
  const x11_probe::Rgb white{255, 255, 255};
  EXPECT_TRUE(test_support::eventually([&] { return display.pixel(*window, width - 20, height - 20) == white; }, 5s))
      << "the page's empty area is not white";
  e2e::quit_cleanly(*run.shell);
}

// The page keeps its size whatever zoom keys are pressed: the window binds
// none, and the web view has none of its own.
TEST(Desktop, ZoomKeysLeaveThePageAtItsSize) {
  ShellRun run;
  run.install_programs(HOSTILE_SERVICE);
  x11_probe::Display display;
  const auto window = start_shown(run, display, "plain", {"--watch", "location.protocol + ' ' + window.innerWidth"});
  ASSERT_TRUE(window);
  const auto [width, height] = display.size(*window);
  const std::string unzoomed = "watch: \"http: " + std::to_string(width) + "\"";
  ASSERT_TRUE(run.shell->wait_for_line(unzoomed, 10s)) << run.shell->out();
  const std::string id = std::to_string(*window);
  for (const char* keys : {"ctrl+plus", "ctrl+equal", "ctrl+KP_Add", "ctrl+minus"}) {
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " key --clearmodifiers " + keys).c_str()), 0);
  }
  // A zoom would have changed the width within a frame or two; the watch
  // reports every change.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(last_watch_line(*run.shell), unzoomed);
  e2e::quit_cleanly(*run.shell);
}

// The window opens at 1280 x 860 at every start, whatever size it was left
// at, and a size file an earlier version wrote is ignored.
TEST(Desktop, TheWindowOpensAtTheSameSizeAfterAResizeAndARestart) {
  ShellRun run;
  run.install_programs(HELPER_SERVICE);
  x11_probe::Display display;
  auto window = start_shown(run, display, "healthy");
  ASSERT_TRUE(window);
  EXPECT_EQ(display.size(*window), std::make_pair(1280, 860)) << "the first start";
  const std::string id = std::to_string(*window);
  ASSERT_EQ(std::system(("xdotool windowsize --sync " + id + " 1500 900").c_str()), 0);
  EXPECT_TRUE(test_support::eventually([&] { return display.size(*window) == std::make_pair(1500, 900); }, 5s));
  std::this_thread::sleep_for(500ms);
  e2e::quit_cleanly(*run.shell);
  const auto file = run.install.data / "com.plimsar.desktop" / "window-main.json";
  EXPECT_FALSE(std::filesystem::exists(file));

  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << R"({"height":900,"maximized":true,"width":1500})";
  window = start_shown(run, display, "healthy");
  ASSERT_TRUE(window);
  EXPECT_EQ(display.size(*window), std::make_pair(1280, 860)) << "the second start";
  e2e::quit_cleanly(*run.shell);
}

// A netbook's screen, smaller than the window's opening size and its
// minimum: the whole window fits the screen, nothing is below its edge.
TEST(Desktop, OnASmallScreenTheWholeWindowFits) {
  test_support::Launched server("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1024x600x24", "-nolisten", "tcp"});
  const auto number = server.wait_for_line([](std::string_view line) { return !line.empty(); }, 10s);
  ASSERT_TRUE(number) << server.err();
  const std::string name = ":" + number->text;
  ShellRun run;
  run.install_programs(HELPER_SERVICE);
  run.shell = run.launch("healthy", e2e::shell_options({"--report"}, {{"DISPLAY", name}, {"XAUTHORITY", std::nullopt}}));
  ASSERT_TRUE(run.shell->wait_for_output("page-text: ", 60s)) << run.shell->out() << run.shell->err();

  x11_probe::Display display(name);
  ASSERT_TRUE(display);
  const auto window = display.find("Plimsar", 10s, run.shell->pid());
  ASSERT_TRUE(window);
  const auto [width, height] = display.size(*window);
  const auto [x, y] = display.position(*window);
  EXPECT_TRUE(x >= 0 && y >= 0 && x + width <= 1024 && y + height <= 600)
      << width << "x" << height << " at " << x << "," << y;
  const auto hints = display.hints(*window);
  ASSERT_TRUE(hints);
  EXPECT_TRUE(hints->min_width <= 1024 && hints->min_height <= 600) << hints->min_width << "x" << hints->min_height;
  e2e::quit_cleanly(*run.shell);
}

}  // namespace
