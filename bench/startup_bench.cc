// Start-up of the shell against a bare GTK + WebKitGTK window painting the same
// page: time from exec to the first paint of the loading page, seen from
// outside through the window's pixels, and resident memory once it shows.
//
//   startup_bench [--runs N]     (needs an X display: run it under xvfb-run)
//
// The shell runs as installed in the build tree (bin/plimsar with the reference
// service beside it), with XDG_DATA_HOME in a throw-away directory. The two
// programs take turns, so drift on the machine touches both alike; one
// unmeasured run of each warms the caches first.

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "screen_probe.h"

namespace {

using namespace std::chrono_literals;

constexpr double kPaintRatioTarget = 1.10;
constexpr double kRssMarginTargetMiB = 10.0;
constexpr auto kRunDeadline = 20s;

struct Subject {
  std::string name;
  std::filesystem::path program;
  std::vector<double> paint_ms, rss_mib, web_rss_mib, network_rss_mib;
  int service_page_first = 0;  // runs whose first frame was already the service's page
};

struct Sample {
  double paint_ms = 0, rss = 0;
  std::optional<double> web_rss, network_rss;
  bool service_page_first = false;
};

struct FirstPaint {
  int64_t at_ns = 0;
  bool service_page = false;
};

// The first frame with page content. The shell leaves its loading page once
// that has loaded, not once it has painted, so with a quick service the first
// frame can already be the service's page (its heading at the top left); that
// frame counts too, as it is what the user sees first.
std::optional<FirstPaint> wait_for_first_paint(const x11_probe::Display& display, Window window, pid_t pid,
                                               int64_t deadline) {
  const auto middle = bench::middle_of(display.size(window));
  std::optional<FirstPaint> painted;
  test_support::eventually(
      [&] {
        const int64_t sent = bench::now_ns();
        if (bench::area_shows(display.raw(), window, middle, bench::loading_page_content)) {
          painted = FirstPaint{sent, false};
        } else if (bench::area_shows(display.raw(), window, bench::top_left(), bench::light)) {
          painted = FirstPaint{sent, true};
        }
        return painted || !bench::alive(pid);
      },
      bench::until(deadline), 2ms);
  return painted;
}

// The resident memory of the web and network processes below `pid`: WebKit
// names them WebKitWebProcess and WebKitNetworkProcess (cut to 15 bytes).
void helper_rss(pid_t pid, Sample& sample) {
  for (const auto& p : bench::descendants(pid)) {
    if (p.comm.starts_with("WebKitWebProc")) sample.web_rss = sample.web_rss.value_or(0) + bench::rss_mib(p.pid).value_or(0);
    if (p.comm.starts_with("WebKitNetwork"))
      sample.network_rss = sample.network_rss.value_or(0) + bench::rss_mib(p.pid).value_or(0);
  }
}

std::optional<Sample> run_once(const x11_probe::Display& display, const Subject& subject,
                               const std::map<std::string, std::string>& env, const std::filesystem::path& errors) {
  std::optional<Sample> sample;
  {
    std::optional<test_support::Launched> started;
    try {
      started.emplace(subject.program, bench::launch_options(env, errors));
    } catch (const std::system_error& e) {
      std::printf("  %s did not start: %s\n", subject.name.c_str(), e.what());
      return std::nullopt;
    }
    test_support::Launched& program = *started;
    const int64_t deadline = program.started_ns() + std::chrono::nanoseconds(kRunDeadline).count();
    if (auto window = bench::wait_for_window(display, "Plimsar", program.pid(), deadline)) {
      if (auto painted = wait_for_first_paint(display, *window, program.pid(), deadline)) {
        Sample s;
        s.rss = bench::rss_mib(program.pid()).value_or(0);
        helper_rss(program.pid(), s);
        s.paint_ms = bench::ms_between(program.started_ns(), painted->at_ns);
        s.service_page_first = painted->service_page;
        sample = s;
      }
    }
    program.stop(10s);
  }
  // The shell's service and the web processes must be gone before the next
  // run; anything that outlived its program is a finding worth printing.
  for (const auto& name : bench::end_leftovers()) {
    std::printf("  note: %s outlived %s and was killed\n", name.c_str(), subject.name.c_str());
  }
  std::this_thread::sleep_for(300ms);
  return sample;
}

void print_row(const char* label, const bench::Summary& s, const char* unit) {
  std::printf("  %-32s median %8.1f %s   p95 %8.1f %s   min %8.1f   max %8.1f   (n=%zu)\n", label, s.median, unit,
              s.p95, unit, s.min, s.max, s.count);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::runs_from_args(argc, argv, 12);
  x11_probe::Display display;
  if (!display) {
    std::fprintf(stderr, "startup_bench: no X display; run it as xvfb-run -a -s \"-screen 0 1920x1080x24\" %s\n",
                 argv[0]);
    return 2;
  }
  bench::ignore_x_errors();
  bench::become_subreaper();
  bench::survive_closed_output();

  bench::TempDir scratch("plimsar-startup-bench");
  const auto data = scratch.path / "data";
  std::filesystem::create_directories(data);
  const std::map<std::string, std::string> env{{"XDG_DATA_HOME", data.string()}};
  const auto errors = scratch.path / "stderr.log";

  std::vector<Subject> subjects(2);
  subjects[0].name = "shell";
  subjects[0].program = std::filesystem::path(PLIMSAR_BIN_DIR) / "plimsar";
  subjects[1].name = "bare window";
  subjects[1].program = BARE_WINDOW;
  std::printf("Start-up: exec to first paint of the loading page, %d runs each, taking turns\n", runs);
  std::printf("  shell: %s (reference service beside it)\n  bare window: %s\n", subjects[0].program.c_str(),
              subjects[1].program.c_str());

  for (auto& subject : subjects) (void)run_once(display, subject, env, errors);  // warm-up, not counted
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    for (auto& subject : subjects) {
      const auto sample = run_once(display, subject, env, errors);
      if (!sample) {
        ++failures;
        std::printf("  run %d, %s: no first paint within %lld s\n", run + 1, subject.name.c_str(),
                    static_cast<long long>(kRunDeadline.count()));
        continue;
      }
      subject.paint_ms.push_back(sample->paint_ms);
      subject.rss_mib.push_back(sample->rss);
      if (sample->web_rss) subject.web_rss_mib.push_back(*sample->web_rss);
      if (sample->network_rss) subject.network_rss_mib.push_back(*sample->network_rss);
      if (sample->service_page_first) ++subject.service_page_first;
      std::printf("  run %2d  %-12s first paint %7.1f ms   RSS main %6.1f MiB  web %6.1f  network %6.1f%s\n", run + 1,
                  subject.name.c_str(), sample->paint_ms, sample->rss, sample->web_rss.value_or(0),
                  sample->network_rss.value_or(0), sample->service_page_first ? "   (service page first)" : "");
      std::fflush(stdout);
    }
  }

  std::printf("\nResults (pixels polled every 2 ms; RSS read at the first paint):\n");
  for (const auto& subject : subjects) {
    std::printf(" %s\n", subject.name.c_str());
    if (subject.service_page_first) {
      std::printf("  (in %d run(s) the first frame was already the service's page)\n", subject.service_page_first);
    }
    print_row("exec -> first paint", bench::summarize(subject.paint_ms), "ms ");
    print_row("RSS main process", bench::summarize(subject.rss_mib), "MiB");
    print_row("RSS web process", bench::summarize(subject.web_rss_mib), "MiB");
    print_row("RSS network process", bench::summarize(subject.network_rss_mib), "MiB");
  }
  const auto shell_paint = bench::summarize(subjects[0].paint_ms), bare_paint = bench::summarize(subjects[1].paint_ms);
  const auto shell_rss = bench::summarize(subjects[0].rss_mib), bare_rss = bench::summarize(subjects[1].rss_mib);
  if (shell_paint.count == 0 || bare_paint.count == 0) {
    std::printf("\nno comparison: a program never painted\n");
    return 1;
  }
  const double ratio = shell_paint.median / bare_paint.median;
  const double difference = shell_rss.median - bare_rss.median;
  std::printf("\nFirst paint: shell/bare median ratio %.3f (target <= %.2f): %s\n", ratio, kPaintRatioTarget,
              ratio <= kPaintRatioTarget ? "met" : "NOT met");
  std::printf("RSS main process: shell - bare median %+.1f MiB (target <= +%.0f MiB): %s\n", difference,
              kRssMarginTargetMiB, difference <= kRssMarginTargetMiB ? "met" : "NOT met");
  if (failures) std::printf("%d run(s) failed\n", failures);
  return failures ? 1 : 0;
}
