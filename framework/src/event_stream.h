#pragma once
// The sending side of an EventStream, fed by the threads that watch a child.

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
struct EventQueue {
  std::mutex mutex;
  std::deque<CommandEvent> events;
  bool ended = false;      // nothing follows the queued events
  bool abandoned = false;  // the stream is gone; whatever arrives is dropped
  std::move_only_function<void()> wake;

  void push(CommandEvent event) { deliver(std::move(event), false); }
  // Ends the stream, with `last` as its final event when given.
  void end(std::optional<CommandEvent> last) { deliver(std::move(last), true); }

 private:
  void deliver(std::optional<CommandEvent> event, bool last);
};

}  // namespace fw::detail
