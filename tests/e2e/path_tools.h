#pragma once
// The stand-in tools the end-to-end tests put on the shell's PATH.

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "install_dir.h"
#include "tool_stubs.h"

namespace e2e {

// A PATH of the stand-ins first, then the test's own.
inline std::string path_before_own(const test_support::InstallDir& dir) {
  return dir.bin.string() + ":" + std::getenv("PATH");
}

// Tools on PATH that never finish: each run records its id, then sleeps.
struct HangingTools {
  test_support::InstallDir dir;
  std::filesystem::path runs = dir.root / "runs";

  explicit HangingTools(const std::vector<std::string>& tools) {
    for (const auto& tool : tools) test_support::write_hanging_stub(dir.bin, tool, runs);
  }
  std::string path() const { return path_before_own(dir); }
  // Tool name → the ids of its runs.
  std::multimap<std::string, pid_t> started() const {
    std::multimap<std::string, pid_t> ids;
    std::istringstream in(e2e::read_file(runs));
    pid_t pid = 0;
    std::string tool;
    while (in >> pid >> tool) ids.emplace(tool, pid);
    return ids;
  }
};

// A directory for PATH whose tools log "TOOL ARGS" to a file and then run the
// real tool; `missing` tools are left out, so the shell cannot find them.
struct RecordingTools {
  test_support::InstallDir dir;
  std::filesystem::path log = dir.root / "tools.log";

  // `shared_log`: log the runs there instead, among another program's lines.
  explicit RecordingTools(const std::vector<std::string>& missing = {}, const std::filesystem::path& shared_log = {}) {
    if (!shared_log.empty()) log = shared_log;
    for (const std::string tool : {"ps", "pgrep", "kill", "lsof"}) {
      if (std::find(missing.begin(), missing.end(), tool) != missing.end()) continue;
      test_support::write_recording_stub(dir.bin, tool, log, tool + " $*", "/usr/bin/" + tool);
    }
  }
  // The stand-ins alone, without the test's own PATH.
  std::string only() const { return dir.bin.string(); }
  std::string path() const { return path_before_own(dir); }
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::istringstream in(e2e::read_file(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

}  // namespace e2e
