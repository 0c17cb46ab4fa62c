#include "kestovar_sidecar/forward.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "framework/text.h"
#include "texts.h"

namespace plimsar {
namespace {

std::string optional_text(const std::optional<int32_t>& value) {
  if (!value) return std::string(text::kLogNone);
  return std::string(text::kLogSomeOpen) + std::to_string(*value) + std::string(text::kLogSomeClose);
}

// One prefixed line, written in one piece while the stream's lock is held so
// that output of other threads never lands inside it.
void write_line(std::FILE* stream, std::string_view body) {
  std::string line;
  line.reserve(text::kForwardPrefix.size() + body.size() + 1);
  line.append(text::kForwardPrefix).append(body).push_back('\n');
  ::flockfile(stream);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
  ::funlockfile(stream);
}

}  // namespace

fw::Task<void> forward_sidecar_events_to(fw::EventStream events, std::FILE* out, std::FILE* err) {
  for (;;) {
    auto event = co_await events.next();
    if (!event) co_return;
    if (const auto* out_line = std::get_if<fw::StdoutLine>(&*event)) {
      write_line(out, fw::utf8_lossy(out_line->bytes));
    } else if (const auto* err_line = std::get_if<fw::StderrLine>(&*event)) {
      write_line(err, fw::utf8_lossy(err_line->bytes));
    } else if (const auto* error = std::get_if<fw::EventError>(&*event)) {
      write_line(err, error->text);
    } else if (const auto* end = std::get_if<fw::Terminated>(&*event)) {
      write_line(err, std::string(text::kForwardExitedCode) + optional_text(end->code) +
                          std::string(text::kForwardExitedSignal) + optional_text(end->signal));
      co_return;
    }
  }
}

fw::Task<void> forward_sidecar_events(fw::EventStream events) {
  return forward_sidecar_events_to(std::move(events), stdout, stderr);
}

}  // namespace plimsar
