// Quitting the shipped shell: from the quit request to the window gone from
// the screen and to the process gone, with the reference service running and
// its page shown.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/quit_bench [--runs N]
//
// The quit request is SIGTERM, which takes the same exit path as closing the
// window or Ctrl+Q. The window is watched from outside through X11 (polled
// every millisecond), the process through its exit.

#include <X11/Xlib.h>

#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;

constexpr double kTargetWindowGoneMs = 50;

bool viewable(const x11_probe::Display& display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display.raw(), window, &attributes) == 0) return false;
  return attributes.map_state == IsViewable;
}

}  // namespace

int main(int argc, char** argv) {
  bench::survive_closed_output();
  const int runs = bench::runs_from_args(argc, argv, 12);
  x11_probe::Display display;
  if (!display) {
    std::fprintf(stderr, "quit_bench needs a display (run it under xvfb-run)\n");
    return 2;
  }
  const std::filesystem::path shell = std::filesystem::path(PLIMSAR_BIN_DIR) / "plimsar";
  std::vector<double> window_gone, process_gone;
  for (int run = 0; run < runs; ++run) {
    bench::TempDir data("plimsar-quit-bench");
    test_support::Launched launched(shell, bench::launch_options({{"XDG_DATA_HOME", data.path.string()}},
                                                                 data.path / "stderr.txt"));
    // Quit once the service's page has been fetched and painted.
    if (!launched.wait_for_line("GET / 200", 20s)) {
      std::fprintf(stderr, "run %d: the service page was not fetched\n", run + 1);
      return 1;
    }
    const auto window = display.find("Plimsar", 10s, launched.pid());
    if (!window) {
      std::fprintf(stderr, "run %d: no window\n", run + 1);
      return 1;
    }
    std::this_thread::sleep_for(300ms);
    const int64_t asked = bench::now_ns();
    launched.signal(SIGTERM);
    while (viewable(display, *window) && bench::ms_between(asked, bench::now_ns()) < 10000) {
      std::this_thread::sleep_for(1ms);
    }
    window_gone.push_back(bench::ms_between(asked, bench::now_ns()));
    if (!launched.wait_for_exit(20s)) {
      std::fprintf(stderr, "run %d: the shell did not exit\n", run + 1);
      return 1;
    }
    process_gone.push_back(bench::ms_between(asked, bench::now_ns()));
  }
  const auto window_summary = bench::summarize(window_gone);
  const auto process_summary = bench::summarize(process_gone);
  std::printf("quit request -> window gone:  median %.1f ms, p95 %.1f ms (%zu runs)\n", window_summary.median,
              window_summary.p95, window_summary.count);
  std::printf("quit request -> process gone: median %.1f ms, p95 %.1f ms\n", process_summary.median,
              process_summary.p95);
  std::printf("target: window gone within one frame, under %.0f ms: %s\n", kTargetWindowGoneMs,
              window_summary.median < kTargetWindowGoneMs ? "met" : "not met");
  return 0;
}
