#include "kestovar_sidecar/line_sink.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "texts.h"

namespace plimsar {

std::string dropped_lines_notice(uint64_t count) {
  return std::string(text::kForwardPrefix) + std::to_string(count) + std::string(text::kForwardDropped) + "\n";
}

bool LineSink::writable_now() const {
  pollfd entry{.fd = fd_, .events = POLLOUT, .revents = 0};
  return ::poll(&entry, 1, 0) > 0;
}

LineSink::Outcome LineSink::write_all(std::string_view bytes) {
  const std::size_t whole = bytes.size();
  while (!bytes.empty()) {
    pollfd entry{.fd = fd_, .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(stall_limit_.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // What is out of a line cut short ends the line before the notice.
      mid_line_ = bytes.size() != whole;
      return Outcome::kStuck;
    }
    // At most PIPE_BUF at a time: a pipe that reports room takes that much
    // without blocking, so a reader that stops mid-line cannot hold us.
    const ssize_t written = ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A closed or broken output takes nothing ever again: the line is lost
    // either way, and there is nobody to tell.
    if (written <= 0) return Outcome::kWritten;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return Outcome::kWritten;
}

void LineSink::write_line(std::string_view line) {
  if (stuck_) {
    if (!writable_now()) {
      ++dropped_;
      return;
    }
    std::string notice = mid_line_ ? "\n" : "";
    notice += dropped_lines_notice(dropped_);
    mid_line_ = false;
    if (write_all(notice) == Outcome::kStuck) {
      ++dropped_;
      return;
    }
    stuck_ = false;
    dropped_ = 0;
  }
  if (write_all(line) == Outcome::kStuck) {
    stuck_ = true;
    ++dropped_;
  }
}

}  // namespace plimsar
