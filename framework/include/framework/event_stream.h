#pragma once
// What a started child writes and how it ends, as a stream of events that one
// coroutine awaits.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "framework/task.h"

namespace fw {

// One line the child wrote, terminator included: a line ends at a line feed, or
// at a carriage return when no line feed is among the bytes read so far and
// not yet split into lines; the bytes left when the pipe closes form the last line.
struct StdoutLine {
  std::string bytes;
  friend bool operator==(const StdoutLine&, const StdoutLine&) = default;
};
struct StderrLine {
  std::string bytes;
  friend bool operator==(const StderrLine&, const StderrLine&) = default;
};
// The facility failed while reading the child's output or waiting for it.
struct EventError {
  std::string text;
  friend bool operator==(const EventError&, const EventError&) = default;
};
// The last event, sent after the child was reaped and both output pipes were
// read to their end. Missing only when waiting for the child failed (an
// EventError says so); the stream then ends without it.
struct Terminated {
  std::optional<int32_t> code;    // set when the child exited normally
  std::optional<int32_t> signal;  // set when a signal ended it
  friend bool operator==(const Terminated&, const Terminated&) = default;
};
using CommandEvent = std::variant<StdoutLine, StderrLine, EventError, Terminated>;

namespace detail {
struct EventQueue;
}

// The receiving end of a child's events. Move-only; destroying it drops the
// events not yet delivered, and the facility's threads go on without it.
class EventStream {
 public:
  explicit EventStream(std::shared_ptr<detail::EventQueue> queue);
  EventStream(EventStream&&) noexcept;
  EventStream& operator=(EventStream&&) noexcept;
  ~EventStream();

  // The next event, or nothing once the stream has ended (after Terminated).
  // Suspends without blocking the worker thread; the coroutine resumes on its
  // own executor, which must outlive the wait. One awaiter at a time.
  Task<std::optional<CommandEvent>> next();

 private:
  std::shared_ptr<detail::EventQueue> queue_;
};

}  // namespace fw
