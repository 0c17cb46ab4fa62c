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

void KestovarState::store(KestovarHandle handle) {
  std::optional<KestovarHandle> previous;
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) poisoned();
    previous = std::exchange(slot_, std::move(handle));
  }
  // `previous` (normally empty) is destroyed outside the lock and without
  // stopping its process.
}

std::optional<KestovarHandle> KestovarState::take() {
  std::lock_guard lock(mutex_);
  if (poisoned_) poisoned();
  return std::exchange(slot_, std::nullopt);
}

void KestovarState::poison() {
  std::lock_guard lock(mutex_);
  poisoned_ = true;
}

}  // namespace plimsar
