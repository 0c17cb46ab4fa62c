#include "line_splitter.h"

#include <utility>

namespace fw::detail {

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  // The bytes kept from before hold no terminator; search only the new ones.
  std::size_t scan = pending_.size();
  pending_.append(bytes);
  std::size_t start = 0;
  bool line_feed_ahead = true;
  while (scan < pending_.size()) {
    std::size_t end = line_feed_ahead ? pending_.find('\n', scan) : std::string::npos;
    if (end == std::string::npos) {
      line_feed_ahead = false;
      end = pending_.find('\r', scan);
    }
    if (end == std::string::npos) break;
    lines.push_back(pending_.substr(start, end + 1 - start));
    start = scan = end + 1;
  }
  // What follows the last terminator holds none: cut it while it is too long.
  while (pending_.size() - start >= max_line_) {
    lines.push_back(pending_.substr(start, max_line_));
    start += max_line_;
  }
  pending_.erase(0, start);
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  return std::exchange(pending_, {});
}

}  // namespace fw::detail
