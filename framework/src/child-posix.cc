/*
 * Implements the Child handle over a ChildState shared with the reaping thread. Signals and
 * pid-based tasks run under the state's mutex and only while the child is unreaped, so they cannot
 * reach a reused process id.
 */
#include "child.h"

#include <signal.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace fw {
namespace {

constexpr std::string_view kEmptyHandle = "child handle was moved from";

}  // namespace

Child::Child(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Moving the old state into a temporary destroys it at scope end, closing that child's
    // standard input before the new state is taken.
    Child dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  if (state_) state_->close_stdin();
}

uint32_t Child::pid() const { return state_ ? static_cast<uint32_t>(state_->pid) : 0; }

Status Child::kill() && {
  // The handle is emptied even when the signal fails, so a later call on it reports the moved-from
  // error.
  const auto state = std::exchange(state_, nullptr);
  if (!state) return fail(std::string(kEmptyHandle));
  Status result;
  {
    std::lock_guard lock(state->mutex);
    if (!state->reaped && ::kill(state->pid, SIGKILL) != 0) result = fail(os_error(errno));
  }
  state->close_stdin();
  return result;
}

bool Child::while_unreaped(const std::function<void(uint32_t pid)>& task) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return false;
  task(static_cast<uint32_t>(state_->pid));
  return true;
}

void Child::when_ended(std::function<void(const Terminated&)> on_end) const {
  if (!state_) return;
  std::optional<Terminated> ended;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->ended) {
      // A callback registered after a failed wait, which left `ended` unset, is dropped and never
      // called.
      if (!state_->reaped) state_->on_end.push_back(std::move(on_end));
      return;
    }
    ended = state_->ended;
  }
  on_end(*ended);
}

}  // namespace fw
