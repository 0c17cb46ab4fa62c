// How quickly the window shows the service once the service is ready.
//
//   service_page_bench [--runs N]     (needs an X display: run it under xvfb-run)
//
// The stand-in run: a stand-in service that stamps its own side on CLOCK_MONOTONIC (its
// first 200 to the health check, the window's GET /) and a probe build of the
// shell's wiring that stamps the window's commit of the service's page on the
// same clock. The stand-in turns ready 1.5 to 2 s after its start, at a
// different moment in each run, so the runs sample every phase of the health
// check's polling cycle.
//
// The shipped run: the shipped layout (bin/plimsar with the reference service beside
// it): from exec of the shell to the service's GET / line forwarded on the
// shell's standard output, and to the service's page in the window's pixels.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "screen_probe.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRunDeadline = 30s;
constexpr double kPauseBetweenAttemptsMs = 500;

void print_row(const char* label, const bench::Summary& s) {
  std::printf("  %-40s median %8.1f ms   p95 %8.1f ms   min %8.1f   max %8.1f   (n=%zu)\n", label, s.median, s.p95,
              s.min, s.max, s.count);
}

// The stand-in's stamps by name; a name written more than once keeps every
// stamp, in order.
std::map<std::string, std::vector<int64_t>> read_stamps(const std::filesystem::path& log) {
  std::map<std::string, std::vector<int64_t>> stamps;
  std::istringstream lines(bench::read_text(log));
  std::string name;
  long long at = 0;
  while (lines >> name >> at) stamps[name].push_back(at);
  return stamps;
}

void end_run(test_support::Launched& shell) {
  shell.stop(10s);
  for (const auto& name : bench::end_leftovers()) std::printf("  note: %s outlived the shell and was killed\n", name.c_str());
}

// The stand-in run: the stand-in beside the probe, in a throw-away installation.
int stamped_runs(int runs, const bench::TempDir& scratch, const std::map<std::string, std::string>& base_env) {
  const auto bin = scratch.path / "install" / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(scratch.path / "install" / "share" / "plimsar");
  // Copies, not links: the shell refuses to start a sidecar through a link.
  std::filesystem::copy_file(SERVICE_PAGE_PROBE, bin / "plimsar");
  std::filesystem::copy_file(STAMPING_SERVICE, bin / "kestovar_sidecar");

  std::vector<double> noticed, to_request, to_commit, gaps;
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    const auto log = scratch.path / ("stamps-" + std::to_string(run) + ".log");
    auto env = base_env;
    env["BENCH_READY_DELAY_MS"] = std::to_string(1500 + run * 500 / runs);
    env["BENCH_STAMP_LOG"] = log.string();
    test_support::Launched shell(bin / "plimsar", bench::launch_options(env, scratch.path / "stderr.log"));
    const auto committed = shell.wait_for_line("committed ", kRunDeadline);
    end_run(shell);
    const auto stamps = read_stamps(log);
    if (!committed || !stamps.contains("ready") || !stamps.contains("health-2xx") || !stamps.contains("root")) {
      ++failures;
      std::printf("  run %2d: the service's page was not committed within %lld s\n", run + 1,
                  static_cast<long long>(kRunDeadline.count()));
      continue;
    }
    std::istringstream fields(committed->text);
    std::string word;
    long long committed_ns = 0;
    fields >> word >> committed_ns;
    const int64_t healthy = stamps.at("health-2xx").front();
    noticed.push_back(bench::ms_between(stamps.at("ready").front(), healthy));
    to_request.push_back(bench::ms_between(healthy, stamps.at("root").front()));
    to_commit.push_back(bench::ms_between(healthy, committed_ns));
    const auto attempts = stamps.contains("attempt") ? stamps.at("attempt") : std::vector<int64_t>{};
    double longest_gap = 0;
    std::size_t longest_at = 0;
    for (std::size_t i = 1; i < attempts.size(); ++i) {
      gaps.push_back(bench::ms_between(attempts[i - 1], attempts[i]));
      if (gaps.back() > longest_gap) std::tie(longest_gap, longest_at) = std::pair(gaps.back(), i);
    }
    std::printf("  run %2d  ready -> first 2xx %6.1f ms   first 2xx -> GET / %5.1f ms   -> committed %5.1f ms"
                "   %zu attempts, longest gap %5.1f ms before attempt %zu\n",
                run + 1, noticed.back(), to_request.back(), to_commit.back(), attempts.size(), longest_gap,
                longest_at + 1);
    std::fflush(stdout);
  }
  std::printf("\n");
  print_row("first 2xx health answer -> GET / arrives", bench::summarize(to_request));
  print_row("first 2xx health answer -> page committed", bench::summarize(to_commit));
  print_row("service ready -> first 2xx answer sent", bench::summarize(noticed));
  print_row("one health attempt -> the next", bench::summarize(gaps));
  std::printf(
      "  floor: the health check pauses %.0f ms after each failed attempt, so a service that turns ready\n"
      "  just after an attempt waits up to %.0f ms (plus one request) before it is noticed; over evenly\n"
      "  spread phases that wait averages about %.0f ms. It comes before the first 2xx answer, so the two\n"
      "  rows above it do not include it; the row \"ready -> first 2xx\" shows it.\n",
      kPauseBetweenAttemptsMs, kPauseBetweenAttemptsMs, kPauseBetweenAttemptsMs / 2);
  return failures;
}

// The shipped run: the shipped layout with the reference service.
int reference_runs(int runs, const x11_probe::Display& display, const bench::TempDir& scratch,
                   const std::map<std::string, std::string>& env) {
  const auto shell_path = std::filesystem::path(PLIMSAR_BIN_DIR) / "plimsar";
  std::vector<double> to_health_line, to_root_line, to_pixels;
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    test_support::Launched shell(shell_path, bench::launch_options(env, scratch.path / "stderr.log"));
    const int64_t deadline = shell.started_ns() + std::chrono::nanoseconds(kRunDeadline).count();
    std::optional<int64_t> painted;
    if (auto window = bench::wait_for_window(display, "Plimsar", shell.pid(), deadline)) {
      // The loading page leaves the top left corner dark; the service's
      // heading is the first light thing there.
      painted = bench::wait_for_pixels(display, *window, bench::top_left(), bench::light, shell.pid(), deadline);
    }
    const auto health_line = shell.wait_for_line("[kestovar-sidecar] GET /api/healthz 2", 5s);
    const auto root_line = shell.wait_for_line("[kestovar-sidecar] GET / ", 5s);
    end_run(shell);
    if (!painted || !health_line || !root_line) {
      ++failures;
      std::printf("  run %2d: the service's page did not show within %lld s\n", run + 1,
                  static_cast<long long>(kRunDeadline.count()));
      continue;
    }
    to_health_line.push_back(bench::ms_between(shell.started_ns(), health_line->at_ns));
    to_root_line.push_back(bench::ms_between(shell.started_ns(), root_line->at_ns));
    to_pixels.push_back(bench::ms_between(shell.started_ns(), *painted));
    std::printf("  run %2d  exec -> first 2xx line %6.1f ms   exec -> GET / line %6.1f ms   exec -> page pixels %6.1f ms\n",
                run + 1, to_health_line.back(), to_root_line.back(), to_pixels.back());
    std::fflush(stdout);
  }
  std::printf("\n");
  print_row("exec -> forwarded \"GET /api/healthz 200\"", bench::summarize(to_health_line));
  print_row("exec -> forwarded \"GET / 200\"", bench::summarize(to_root_line));
  print_row("exec -> service page in the pixels", bench::summarize(to_pixels));
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::runs_from_args(argc, argv, 12);
  // Held from the start: Xvfb resets when its last client leaves, and a
  // connection opened during a reset fails.
  x11_probe::Display display;
  if (!display) {
    std::fprintf(stderr, "service_page_bench: no X display; run it as xvfb-run -a -s \"-screen 0 1920x1080x24\" %s\n",
                 argv[0]);
    return 2;
  }
  bench::ignore_x_errors();
  bench::become_subreaper();
  bench::survive_closed_output();
  bench::TempDir scratch("plimsar-service-page-bench");
  const auto data = scratch.path / "data";
  std::filesystem::create_directories(data);
  const std::map<std::string, std::string> env{{"XDG_DATA_HOME", data.string()}};

  std::printf("Service page, stand-in run: stand-in service, stamps on CLOCK_MONOTONIC, %d runs\n", runs);
  int failures = stamped_runs(runs, scratch, env);
  std::printf("\nService page, shipped run: bin/plimsar with the reference service, %d runs\n", runs);
  failures += reference_runs(runs, display, scratch, env);
  if (failures) std::printf("\n%d run(s) failed\n", failures);
  return failures ? 1 : 0;
}
