#pragma once
// The sending side of an EventStream, fed by the threads that watch a child.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "framework/event_stream.h"

namespace fw::detail {

// Carries events from the facility's threads to the one coroutine awaiting
// next(). A next() that finds nothing parks its completion handler in `wake`;
// whoever adds an event or ends the stream posts it under the same lock, so a
// wake-up can never slip between the check and the wait.
//
// The queue holds at most kCapacityBytes of lines: a reader that would go past
// it waits until the stream takes some, so a child that writes faster than its
// output is forwarded is slowed down by its own pipe instead of growing our
// memory. The end never waits.
struct EventQueue {
  static constexpr std::size_t kCapacityBytes = 1024 * 1024;

  std::mutex mutex;
  std::condition_variable room;  // signalled when events are taken or the stream is abandoned
  std::deque<CommandEvent> events;
  std::size_t queued_bytes = 0;
  bool ended = false;      // nothing follows the queued events
  bool abandoned = false;  // the stream is gone; whatever arrives is dropped
  std::move_only_function<void()> wake;

  // Waits while the queue is full, unless the stream is gone.
  void push(CommandEvent event) { deliver(std::move(event), false); }
  // Ends the stream, with `last` as its final event when given.
  void end(std::optional<CommandEvent> last) { deliver(std::move(last), true); }

 private:
  void deliver(std::optional<CommandEvent> event, bool last);
};

// The bytes an event holds, as the queue counts them.
std::size_t event_bytes(const CommandEvent& event);

}  // namespace fw::detail
