#pragma once
// The handle of a started child process.

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/error.h"
#include "framework/event_stream.h"

namespace fw {

namespace detail {
struct ChildState;
}

// A started child. Destroying it closes the write end of the child's standard
// input and never stops the process.
class Child {
 public:
  explicit Child(std::shared_ptr<detail::ChildState> state);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  uint32_t pid() const;

  // Sends SIGKILL, unless the child has already been reaped (then it does
  // nothing, so a recycled process id is never hit). Consumes the handle.
  Status kill() &&;

  // Runs `task` with the child's id while that id is still the child's: the
  // child is not reaped before `task` returns, so its id cannot be recycled
  // meanwhile. Returns false, without running `task`, once it was reaped.
  bool while_unreaped(const std::function<void(uint32_t pid)>& task) const;

  // Calls `on_end` once with how the child ended, as soon as it has: on the
  // facility's thread that reaps it, or at once on this thread when it has
  // already ended. Unlike the event stream's Terminated, this does not wait
  // for the child's output to be read to the end (a descendant may hold the
  // pipes open long after the child itself is gone). Never when waiting for
  // the child failed.
  void when_ended(std::function<void(const Terminated&)> on_end) const;

 private:
  std::shared_ptr<detail::ChildState> state_;
};

}  // namespace fw
