#pragma once
// Stand-ins for the command-line tools a program finds on PATH: a directory
// of small shell scripts, each written under a tool's name.

#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

// Writes `bin`/`tool`, an executable shell script running `body`.
inline void write_tool_stub(const std::filesystem::path& bin, const std::string& tool, const std::string& body) {
  const auto script = bin / tool;
  std::ofstream(script) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

// A stub that appends "`line`" to `log`, then runs `real` in its own place
// (same process id) with the arguments it was given. `line` is shell text:
// "$$" and "$*" expand.
inline void write_recording_stub(const std::filesystem::path& bin, const std::string& tool,
                                 const std::filesystem::path& log, const std::string& line,
                                 const std::filesystem::path& real) {
  write_tool_stub(bin, tool,
                  "printf '%s\\n' \"" + line + "\" >> '" + log.string() + "'\nexec '" + real.string() + "' \"$@\"\n");
}

// A stub that appends "<its pid> `tool`" to `log` and then never finishes.
inline void write_hanging_stub(const std::filesystem::path& bin, const std::string& tool,
                               const std::filesystem::path& log) {
  write_tool_stub(bin, tool, "echo \"$$ " + tool + "\" >> '" + log.string() + "'\nexec sleep 1000\n");
}

}  // namespace test_support
