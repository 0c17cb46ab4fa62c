// Quitting the shipped shell: from the quit request to the window gone from
// the screen and to the process gone, with the reference service running and
// its page shown; then with a stand-in service that has 300 children, to the
// shell and the last process of the family gone.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/quit_bench [--runs N]
//
// The quit request is SIGTERM, which takes the same exit path as closing the
// window or Ctrl+Q. The window is watched from outside through X11 (polled
// every millisecond), the process through its exit. Each scenario says which
// container held the service's family (the shell names it on standard error
// unless it is a control group).

#include <X11/Xlib.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "bench_support.h"
#include "install_dir.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;

constexpr double kTargetWindowGoneMs = 50;
constexpr double kTargetFamilyGoneMs = 1000;

bool viewable(const x11_probe::Display& display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display.raw(), window, &attributes) == 0) return false;
  return attributes.map_state == IsViewable;
}

std::string container_kind(const std::string& shell_stderr) {
  if (shell_stderr.find("held in a PID namespace") != std::string::npos) return "PID namespace";
  if (shell_stderr.find("found by its mark only") != std::string::npos) return "the mark only";
  return "control group";
}

// The ids the stand-in service's processes logged ("up ROLE PID").
std::vector<pid_t> logged_family(const std::filesystem::path& log) {
  std::vector<pid_t> pids;
  std::istringstream lines(bench::read_text(log));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word, role;
    pid_t pid = 0;
    if (words >> word >> role >> pid && word == "up") pids.push_back(pid);
  }
  return pids;
}

struct Scenario {
  const char* title;
  std::filesystem::path sidecar;  // the reference service unless set
  std::map<std::string, std::string> env;
  std::size_t family = 1;  // processes the service's family has once up
};

struct Timings {
  std::vector<double> window_gone, process_gone, family_gone;
  std::string kind;
};

// One quit: nothing when the shell misbehaved (said on stderr).
bool quit_once(const x11_probe::Display& display, const Scenario& scenario, Timings& timings) {
  test_support::InstallDir install;
  install.add(std::filesystem::path(PLIMSAR_BIN_DIR) / "plimsar", "plimsar");
  install.add(scenario.sidecar.empty() ? std::filesystem::path(PLIMSAR_BIN_DIR) / "kestovar_sidecar"
                                       : scenario.sidecar,
              "kestovar_sidecar");
  const auto log = install.root / "family.log";
  auto env = scenario.env;
  env["XDG_DATA_HOME"] = install.data.string();
  env["HELPER_SERVICE_LOG"] = log.string();
  const auto stderr_file = install.root / "stderr.txt";
  test_support::Launched launched(install.bin / "plimsar", bench::launch_options(env, stderr_file));
  const auto window = display.find("Plimsar", 20s, launched.pid());
  const bool up = window && test_support::eventually(
                                [&] {
                                  // The reference service logs its requests, which the shell forwards.
                                  return scenario.sidecar.empty() ? launched.out().find("GET / 200") != std::string::npos
                                                                  : logged_family(log).size() >= scenario.family;
                                },
                                30s, 5ms);
  if (!up) {
    std::fprintf(stderr, "%s: the service page or its family never came up\n", scenario.title);
    return false;
  }
  std::this_thread::sleep_for(300ms);
  const auto family = logged_family(log);
  const int64_t asked = bench::now_ns();
  launched.signal(SIGTERM);
  while (viewable(display, *window) && bench::ms_between(asked, bench::now_ns()) < 10000) {
    std::this_thread::sleep_for(1ms);
  }
  timings.window_gone.push_back(bench::ms_between(asked, bench::now_ns()));
  if (!launched.wait_for_exit(20s)) {
    std::fprintf(stderr, "%s: the shell did not exit\n", scenario.title);
    return false;
  }
  timings.process_gone.push_back(bench::ms_between(asked, bench::now_ns()));
  if (!family.empty()) {
    const bool gone = test_support::eventually(
        [&] { return std::ranges::none_of(family, [](pid_t pid) { return bench::alive(pid); }); }, 10s, 1ms);
    if (!gone) {
      std::fprintf(stderr, "%s: the family outlived the shell by 10 s\n", scenario.title);
      return false;
    }
    timings.family_gone.push_back(bench::ms_between(asked, bench::now_ns()));
  }
  timings.kind = container_kind(bench::read_text(stderr_file));
  return true;
}

void print(const char* label, const std::vector<double>& values) {
  if (values.empty()) return;
  const auto s = bench::summarize(values);
  std::printf("  %-38s median %8.1f ms, p95 %8.1f ms (%zu runs)\n", label, s.median, s.p95, s.count);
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
  const Scenario scenarios[] = {
      {"the reference service, its page shown", {}, {}, 1},
      {"a stand-in service with 300 children", HELPER_SERVICE, {{"HELPER_SERVICE_MODE", "many-children"}}, 301},
  };
  int failures = 0;
  for (const auto& scenario : scenarios) {
    Timings timings;
    for (int run = 0; run < runs; ++run) failures += quit_once(display, scenario, timings) ? 0 : 1;
    std::printf("%s (service's family held by: %s)\n", scenario.title, timings.kind.c_str());
    print("quit request -> window gone", timings.window_gone);
    print("quit request -> shell process gone", timings.process_gone);
    print("quit request -> last of the family gone", timings.family_gone);
    if (timings.process_gone.empty()) {
      std::printf("  no figures: every run failed\n");
    } else if (scenario.family == 1) {
      const auto median = bench::summarize(timings.window_gone).median;
      std::printf("  target: window gone within one frame, under %.0f ms: %s\n", kTargetWindowGoneMs,
                  median < kTargetWindowGoneMs ? "met" : "not met");
    } else {
      const auto median = bench::summarize(timings.process_gone).median;
      std::printf("  target: shell and family gone under %.0f ms: %s\n", kTargetFamilyGoneMs,
                  median < kTargetFamilyGoneMs ? "met" : "not met");
    }
  }
  return failures ? 1 : 0;
}
