/*
 * Carries out the locked access to the shared provider, lock flags and start-up error, plus the
 * provider's change notices. A replacement swaps the handle under the provider's lock, leaves that
 * scope, and only then runs the listeners under their own mutex; a failed lock returns early and
 * notifies no one.
 */
#include "storage/shared_state.h"

namespace quillory::storage {

std::expected<ProviderHandle, std::string> AppStorage::current() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  return **guard;
}

std::expected<void, std::string> AppStorage::replace(ProviderHandle provider) {
  {
    // Declared first so that the old provider is released after the lock, not under it.
    ProviderHandle old;
    auto guard = lock();
    if (!guard) return std::unexpected(guard.error());
    old = std::exchange(**guard, std::move(provider));
  }
  announce_replacement();
  return {};
}

void AppStorage::announce_replacement() {
  std::lock_guard hold(listeners_mu_);
  for (const auto& [id, listener] : listeners_) listener();
}

size_t AppStorage::listen(Listener listener) {
  std::lock_guard hold(listeners_mu_);
  // Ids only grow and the map iterates by id, so listeners run in the order they were added.
  const size_t id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void AppStorage::unlisten(size_t id) {
  std::lock_guard hold(listeners_mu_);
  listeners_.erase(id);
}

// The temporary guard lasts until the end of the full expression, so the copy is complete before
// the lock is released.
LockFlags LockStateManager::lock_state_get() { return *lock_ignoring_poison(); }

void LockStateManager::mark_vault_locked() { lock_ignoring_poison()->is_locked = true; }

void LockStateManager::mark_vault_unlocked() { lock_ignoring_poison()->is_locked = false; }

void LockStateManager::reset(LockFlags flags) { *lock_ignoring_poison() = flags; }

std::optional<std::string> StartupError::read_startup_error() { return *lock_ignoring_poison(); }

}  // namespace quillory::storage
