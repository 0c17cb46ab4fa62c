#pragma once
// Splits what a pipe delivers into lines. A line ends at a line feed; a
// carriage return ends one only when no line feed is among the bytes at hand,
// so progress output ("42%\r") shows while "\r\n" stays one terminator. A
// line longer than the cap comes out in pieces of the cap's length, so one
// endless line costs no more memory than a long one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::detail {

// The longest line kept whole.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}

  // The lines that `bytes` completes, terminators included, in order.
  std::vector<std::string> feed(std::string_view bytes);

  // The bytes after the last terminator, once the pipe has closed.
  std::optional<std::string> finish();

 private:
  std::size_t max_line_;
  std::string pending_;  // bytes of a line not yet ended; they hold no terminator
};

}  // namespace fw::detail
