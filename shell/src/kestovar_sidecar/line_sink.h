#pragma once
// Writes forwarded lines to one of the shell's own output descriptors without
// ever waiting on it for long. While the descriptor takes bytes, every line is
// written whole and in order, at the pace the reader sets. When it takes
// nothing for `stall_limit` (a terminal paused with Ctrl+S, a pipe nobody
// reads), the output counts as stuck: lines are dropped and counted, each at
// the cost of one look at the descriptor, and once it takes bytes again one
// line says how many were lost.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace plimsar {

// How long an output may take nothing before it counts as stuck.
inline constexpr std::chrono::milliseconds kOutputStallLimit{1000};

class LineSink {
 public:
  LineSink(int fd, std::chrono::milliseconds stall_limit) : fd_(fd), stall_limit_(stall_limit) {}
  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

  // Writes `line` (its line feed included) or drops it.
  void write_line(std::string_view line);

  // Lines dropped since the output last moved.
  uint64_t dropped() const { return dropped_; }

 private:
  enum class Outcome { kWritten, kStuck };
  Outcome write_all(std::string_view bytes);
  bool writable_now() const;

  int fd_;
  std::chrono::milliseconds stall_limit_;
  bool stuck_ = false;
  bool mid_line_ = false;  // a line was cut short when the output got stuck
  uint64_t dropped_ = 0;
};

// The line that reports `count` dropped lines, its line feed included.
std::string dropped_lines_notice(uint64_t count);

}  // namespace plimsar
