#include "kestovar_sidecar/state.h"

#include <cstdio>

#include "texts.h"

namespace plimsar {
namespace {

[[noreturn]] void poisoned() {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text::kStatePoisoned.size()), text::kStatePoisoned.data());
  throw StatePoisoned{};
}

}  // namespace

std::optional<uint16_t> KestovarState::port() const {
  std::lock_guard lock(mutex_);
  if (poisoned_ || !slot_) return std::nullopt;
  return slot_->port;
}

std::optional<KestovarHandle> KestovarState::store(KestovarHandle handle) {
  std::optional<KestovarHandle> previous;
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) poisoned();
    if (closed_) return handle;
    previous = std::exchange(slot_, std::move(handle));
  }
  // `previous` (normally empty) is destroyed outside the lock and without
  // stopping its process.
  return std::nullopt;
}

std::optional<KestovarHandle> KestovarState::take() {
  std::lock_guard lock(mutex_);
  if (poisoned_) poisoned();
  closed_ = true;
  return std::exchange(slot_, std::nullopt);
}

bool KestovarState::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void KestovarState::poison() {
  std::lock_guard lock(mutex_);
  poisoned_ = true;
}

}  // namespace plimsar
