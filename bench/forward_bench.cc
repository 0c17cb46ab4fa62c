// Forwarding under a flood: the shipped shell with a stand-in service that
// writes short lines as fast as it can for ten seconds, the shell's standard
// output going to a file. Prints lines and bytes forwarded per second and the
// shell's peak resident memory meanwhile, against a run whose service writes
// nothing.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/forward_bench [--seconds S]

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "install_dir.h"

namespace {

using namespace std::chrono_literals;

// The peak resident set (VmHWM) of `pid` in MiB.
double peak_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct Outcome {
  double seconds = 0;
  std::size_t lines = 0;
  std::size_t bytes = 0;
  double peak = 0;
};

Outcome run(const std::string& mode, double flood_seconds) {
  test_support::InstallDir install;
  install.add(std::filesystem::path(PLIMSAR_BIN_DIR) / "plimsar", "plimsar");
  install.add(HELPER_SERVICE, "kestovar_sidecar");
  const auto out_file = install.root / "stdout.txt";
  test_support::LaunchOptions options;
  options.env = {{"XDG_DATA_HOME", install.data.string()},
                 {"HELPER_SERVICE_MODE", mode},
                 {"HELPER_SERVICE_FLOOD_SECONDS", std::to_string(flood_seconds)}};
  options.capture_output = false;
  const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  options.stdout_fd = out_fd;
  const int64_t started = bench::now_ns();
  test_support::Launched shell(install.bin / "plimsar", options);
  ::close(out_fd);
  const std::string done = "flood done";
  const auto finished = [&] { return bench::read_text(out_file).find(done) != std::string::npos; };
  (void)test_support::eventually(finished, std::chrono::milliseconds(static_cast<int>(flood_seconds * 1000) + 30000));
  Outcome outcome;
  outcome.seconds = bench::ms_between(started, bench::now_ns()) / 1000.0;
  outcome.peak = peak_mib(shell.pid());
  shell.signal(SIGTERM);
  (void)shell.wait_for_exit(20s);
  const std::string text = bench::read_text(out_file);
  outcome.bytes = text.size();
  for (const char c : text) outcome.lines += c == '\n';
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  bench::survive_closed_output();
  double seconds = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  const Outcome quiet = run("healthy", seconds);
  const Outcome flood = run("flood-lines", seconds);
  std::printf("flood of short lines for %.0f s, forwarded to a file:\n", seconds);
  std::printf("  %.0f lines/s, %.1f MiB/s (%zu lines, %.1f MiB in %.1f s)\n",
              static_cast<double>(flood.lines) / flood.seconds,
              static_cast<double>(flood.bytes) / flood.seconds / 1048576.0, flood.lines,
              static_cast<double>(flood.bytes) / 1048576.0, flood.seconds);
  std::printf("  shell peak RSS: %.1f MiB (quiet service: %.1f MiB, difference %+.1f MiB)\n", flood.peak, quiet.peak,
              flood.peak - quiet.peak);
  return 0;
}
