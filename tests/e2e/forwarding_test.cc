// Forwarding a service that floods its output, end to end with the shipped
// executable: the shell's memory stays bounded whatever the service writes,
// and an output that keeps up (a file) gets every line, whole and in order.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <iostream>
#include <string_view>
#include <thread>

#include "e2e_support.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

constexpr int kFloodSeconds = 10;
constexpr long kMemoryAllowanceKib = 64 * 1024;

// The peak resident size of `pid` so far, in KiB (VmHWM), or -1.
long peak_resident_kib(pid_t pid) {
  std::istringstream status(e2e::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

std::string tail_of(const std::filesystem::path& file, std::size_t bytes) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::size_t>(in.tellg());
  in.seekg(static_cast<std::streamoff>(size > bytes ? size - bytes : 0));
  return {std::istreambuf_iterator<char>(in), {}};
}

// Checks that the forwarded flood in `output` is "line 1<suffix>" up to
// "line N<suffix>", every one present and in order, then "flood done N".
// The service's other lines (its start, the requests it served) may come
// between them, and the empty line after each forwarded line; nothing else.
// Returns N.
unsigned long expect_complete_flood(const std::string& output, std::string_view suffix) {
  constexpr std::string_view kLine = "[kestovar-sidecar] line ", kDone = "[kestovar-sidecar] flood done ";
  unsigned long expected = 1, done = 0;
  std::size_t failures = 0;
  std::string_view rest = output;
  while (!rest.empty() && failures < 5) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with(kLine)) {
      const std::string_view body = line.substr(kLine.size());
      unsigned long number = 0;
      const auto [after, error] = std::from_chars(body.data(), body.data() + body.size(), number);
      const std::string_view tail(after, static_cast<std::size_t>(body.data() + body.size() - after));
      if (error != std::errc() || number != expected || tail != suffix || done != 0) {
        ADD_FAILURE() << "expected line " << expected << ", got: " << line;
        ++failures;
      }
      expected = number + 1;
    } else if (line.starts_with(kDone)) {
      done = std::stoul(std::string(line.substr(kDone.size())));
    } else if (!line.empty() && !line.starts_with("[kestovar-sidecar] helper service up ") &&
               !line.starts_with("[kestovar-sidecar] served ")) {
      ADD_FAILURE() << "unexpected line after line " << expected - 1 << ": " << line;
      ++failures;
    }
  }
  EXPECT_EQ(done, expected - 1) << "the flood's last line is missing or not the last";
  return done;
}

struct FloodRow {
  const char* name;
  const char* mode;
  // The forwarded flood goes to a file and is checked line by line, with
  // this after each number; without, to /dev/null (an endless line would
  // fill the disk).
  std::optional<std::string> line_suffix;
};

TEST(Forwarding, AFloodingServiceKeepsTheShellsMemoryBoundedAndAFileGetsEveryLineInOrder) {
  const FloodRow rows[] = {
      {"quiet (the baseline)", "healthy", std::nullopt},
      {"short lines", "flood-lines", ""},
      {"one endless line", "flood-endless", std::nullopt},
      // Each invalid byte comes through as U+FFFD; "\xc3(" is a cut-short
      // sequence followed by '(', kept.
      {"bytes that are not UTF-8", "flood-invalid", " \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd("},
  };
  x11_probe::Display display;
  ASSERT_TRUE(display) << "no X display";
  long baseline_kib = -1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      ShellRun run;
      run.install_programs(HELPER_SERVICE, PLIMSAR_EXE);
      const auto output = run.install.root / "stdout";
      const int out = ::open(row.line_suffix ? output.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                             0644);
      ASSERT_GE(out, 0);
      run.shell = run.launch(row.mode,
                             e2e::shell_options({}, {{"HELPER_SERVICE_FLOOD_SECONDS", std::to_string(kFloodSeconds)}}, out));
      ::close(out);
      ASSERT_TRUE(display.find("Plimsar", 20s, run.shell->pid())) << run.shell->err();
      const auto pids = e2e::wait_for_roles(run.log, {"service"});
      ASSERT_EQ(pids.size(), 1u) << e2e::read_file(run.log);

      // The whole flood, and for a file until its last line is out.
      std::this_thread::sleep_for(std::chrono::seconds(kFloodSeconds));
      if (row.line_suffix) {
        ASSERT_TRUE(test_support::eventually(
            [&] { return tail_of(output, 200).find("flood done ") != std::string::npos; }, 60s, 50ms))
            << tail_of(output, 2000);
      } else {
        std::this_thread::sleep_for(1s);
      }
      const long peak_kib = peak_resident_kib(run.shell->pid());
      ASSERT_GT(peak_kib, 0);
      if (baseline_kib < 0) baseline_kib = peak_kib;
      std::cout << "[ measured ] " << row.name << ": peak resident " << peak_kib / 1024 << " MiB ("
                << (peak_kib - baseline_kib) << " KiB over the quiet run)\n";
      EXPECT_LE(peak_kib, baseline_kib + kMemoryAllowanceKib);
      EXPECT_TRUE(e2e::alive(pids.at("service"))) << "the flood must not have ended the service";

      e2e::quit_cleanly(*run.shell, 20s);
      EXPECT_TRUE(e2e::all_gone(e2e::pids_of(pids), 3s)) << e2e::read_file(run.log);

      if (row.line_suffix) {
        const unsigned long lines = expect_complete_flood(e2e::read_file(output), *row.line_suffix);
        std::cout << "[ measured ] " << row.name << ": " << lines << " lines forwarded in order\n";
        EXPECT_GT(lines, 1000u);
      }
    }();
  }
}

}  // namespace
