#include "kestovar_sidecar/state.h"

#include <utility>

namespace plimsar {

std::optional<uint16_t> KestovarState::port() const {
  std::lock_guard lock(mutex_);
  if (!slot_) return std::nullopt;
  return slot_->port;
}

std::optional<KestovarHandle> KestovarState::store(KestovarHandle handle) {
  std::optional<KestovarHandle> previous;
  {
    std::lock_guard lock(mutex_);
    // After the exit cleanup only an announced start may still store: the
    // cleanup is waiting for exactly that handle.
    if (closed_ && !launching_) return handle;
    previous = std::exchange(slot_, std::move(handle));
    launching_ = false;
  }
  launch_ended_.notify_all();
  // `previous` (normally empty) is destroyed outside the lock and without
  // stopping its process.
  return std::nullopt;
}

std::optional<RunningService> KestovarState::running() const {
  std::lock_guard lock(mutex_);
  if (!slot_ || (slot_->end && slot_->end->get())) return std::nullopt;
  return RunningService{.port = slot_->port, .family = slot_->family};
}

std::optional<KestovarHandle> KestovarState::take_for_new_start() {
  std::lock_guard lock(mutex_);
  return std::exchange(slot_, std::nullopt);
}

bool KestovarState::begin_launch() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  launching_ = true;
  return true;
}

void KestovarState::end_launch() {
  {
    std::lock_guard lock(mutex_);
    launching_ = false;
  }
  launch_ended_.notify_all();
}

std::optional<KestovarHandle> KestovarState::take() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  launch_ended_.wait(lock, [this] { return !launching_; });
  return std::exchange(slot_, std::nullopt);
}

bool KestovarState::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace plimsar
