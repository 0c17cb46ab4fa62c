/*
 * Forwards a sidecar's event stream to two output descriptors, each line behind the forward
 * prefix. Each descriptor gets its own LineSink, so a stalled output drops lines instead of
 * holding the loop. Standard output lines go to `out_fd`; standard error lines, stream errors and
 * the termination line all go to `err_fd`. end_text renders each optional field through
 * optional_text.
 */
#include "kestovar_sidecar/forward.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <unistd.h>

#include "framework/text.h"
#include "kestovar_sidecar/line_sink.h"
#include "texts.h"

namespace plimsar {
namespace {

std::string prefixed(std::string_view body) {
  std::string line;
  // Reserves prefix plus body plus one line feed, so the line is built with a single allocation.
  line.reserve(text::kForwardPrefix.size() + body.size() + 1);
  line.append(text::kForwardPrefix).append(body).push_back('\n');
  return line;
}

std::string optional_text(const std::optional<int32_t>& value) {
  // An absent value gives the "None" form, a present one is wrapped, for example 0 becomes
  // "Some(0)" as in "code=Some(0) signal=None".
  if (!value) return std::string(text::kLogNone);
  return std::string(text::kLogSomeOpen) + std::to_string(*value) + std::string(text::kLogSomeClose);
}

}  // namespace

std::string end_text(const fw::Terminated& end) {
  return std::string(text::kEndCode) + optional_text(end.code) + std::string(text::kEndSignal) +
         optional_text(end.signal);
}

fw::Task<void> forward_sidecar_events_to(fw::EventStream events, int out_fd, int err_fd,
                                         std::chrono::milliseconds stall_limit) {
  // Written straight to the descriptors, not through stdio: a stream's lock
  // held by a write that cannot finish would stop the exit, which flushes
  // every stream.
  LineSink out(out_fd, stall_limit);
  LineSink err(err_fd, stall_limit);
  for (;;) {
    auto event = co_await events.next();
    // An empty event means the stream ended without a termination event; returning destroys both
    // sinks and the stream.
    if (!event) co_return;
    if (const auto* out_line = std::get_if<fw::StdoutLine>(&*event)) {
      // Bytes are converted lossily, so invalid UTF-8 from the sidecar still yields a line instead
      // of failing.
      out.write_line(prefixed(fw::utf8_lossy(out_line->bytes)));
    } else if (const auto* err_line = std::get_if<fw::StderrLine>(&*event)) {
      err.write_line(prefixed(fw::utf8_lossy(err_line->bytes)));
    } else if (const auto* error = std::get_if<fw::EventError>(&*event)) {
      err.write_line(prefixed(error->text));
    } else if (const auto* end = std::get_if<fw::Terminated>(&*event)) {
      err.write_line(prefixed(std::string(text::kForwardExited) + end_text(*end)));
      // Nothing after the termination line is forwarded, even if the stream would yield more.
      co_return;
    }
  }
}

fw::Task<void> forward_sidecar_events(fw::EventStream events) {
  return forward_sidecar_events_to(std::move(events), STDOUT_FILENO, STDERR_FILENO);
}

}  // namespace plimsar
