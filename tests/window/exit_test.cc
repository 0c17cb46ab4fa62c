// How the shell ends: every ordinary way to quit delivers exit-requested, then
// exit, once each, and the process ends with status 0. And the failures that
// end it with status 101 before any window exists.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "clean_exit.h"
#include "install_dir.h"
#include "launched.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using test_support::InstallDir;
using test_support::Launched;

int count_of(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

struct QuitCase {
  const char* name;
  std::function<void(const Launched&, const x11_probe::Display&, Window)> quit;
};

TEST(Quit, EveryOrdinaryWayDeliversExitRequestedThenExitAndStatusZero) {
  const QuitCase cases[] = {
      {"closing the window", [](auto&, auto& display, Window w) { display.request_close(w); }},
      {"Ctrl+Q",
       [](auto&, auto&, Window w) {
         const std::string id = std::to_string(w);
         ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " key --clearmodifiers ctrl+q").c_str()), 0);
       }},
      {"SIGTERM", [](auto& shell, auto&, Window) { shell.signal(SIGTERM); }},
      {"SIGINT", [](auto& shell, auto&, Window) { shell.signal(SIGINT); }},
      {"SIGHUP", [](auto& shell, auto&, Window) { shell.signal(SIGHUP); }},
  };
  x11_probe::Display display;
  ASSERT_TRUE(display) << "no X display";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      InstallDir install;  // no sidecar: the startup fails at once and the window stays
      Launched shell(install.add(SHELL_HARNESS, "plimsar"), {}, {{"XDG_DATA_HOME", install.data.string()}});
      ASSERT_TRUE(shell.wait_for_output("event: ready", 20s)) << shell.err();
      auto window = display.find("Plimsar", 10s, shell.pid());
      ASSERT_TRUE(window);
      c.quit(shell, display, *window);
      test_support::expect_clean_exit(shell, 20s);
      const std::string out = shell.out();
      EXPECT_EQ(count_of(out, "event: exit-requested\n"), 1) << out;
      EXPECT_EQ(count_of(out, "event: exit\n"), 1) << out;
      EXPECT_LT(out.find("event: exit-requested"), out.find("event: exit\n")) << out;
    }();
  }
}

TEST(Quit, CommandLineArgumentsChangeNothing) {
  InstallDir install;
  Launched shell(install.add(PLIMSAR_EXE, "plimsar"), {"--help", "--port", "1", "extra"},
                 {{"XDG_DATA_HOME", install.data.string()}});
  x11_probe::Display display;
  ASSERT_TRUE(display) << "no X display";
  ASSERT_TRUE(display.find("Plimsar", 20s, shell.pid())) << shell.err();
  test_support::quit_cleanly(shell, 20s);
}

TEST(StartupFailure, NoDisplayEndsWithStatus101AndTheBuildMessage) {
  InstallDir install;
  Launched shell(install.add(PLIMSAR_EXE, "plimsar"), {},
                 {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"XDG_DATA_HOME", install.data.string()}});
  auto status = shell.wait_for_exit(20s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 101);
  EXPECT_TRUE(shell.err().starts_with("failed to build Kestovar desktop shell: Error { chain: [")) << shell.err();
  EXPECT_EQ(shell.out(), "");
}

}  // namespace

namespace {

// The context thread's 8 MiB stack cannot be had when the address space is
// nearly used up. Between the limit below which the program cannot even load
// and the one at which it reaches the display, there are limits where only
// the thread fails; the scan finds one.
TEST(StartupFailure, NoRoomForTheContextThreadEndsWithStatus101) {
  InstallDir install;
  const auto shell = install.add(PLIMSAR_EXE, "plimsar");
  auto run_with_limit = [&](long mib) {
    Launched run("/usr/bin/prlimit", {"--as=" + std::to_string(mib * 1024 * 1024), shell.string()},
                 {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    auto status = run.wait_for_exit(20s);
    return std::make_pair(status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, run.err());
  };
  // The smallest limit at which the program reaches main and says why it stops.
  long low = 1, high = 4096;
  if (!run_with_limit(high).second.starts_with("failed to build")) GTEST_SKIP() << "prlimit cannot constrain here";
  while (low < high) {
    const long mid = (low + high) / 2;
    const auto [status, err] = run_with_limit(mid);
    if (status == 101) high = mid;
    else low = mid + 1;
  }
  for (long mib = low; mib < low + 64; ++mib) {
    const auto [status, err] = run_with_limit(mib);
    if (err.starts_with("unable to create thread with 8MiB stack: Os { code: ")) {
      EXPECT_EQ(status, 101);
      return;
    }
    if (err.starts_with("failed to build")) break;
  }
  ADD_FAILURE() << "no address-space limit between " << low << " MiB and the display failure made the thread fail";
}

}  // namespace
