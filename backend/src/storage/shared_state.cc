#include "storage/shared_state.h"

namespace quillory::storage {

std::expected<ProviderHandle, std::string> AppStorage::current() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  return **guard;
}

std::expected<void, std::string> AppStorage::replace(ProviderHandle provider) {
  // Declared first so that the old provider is released after the lock, not under it.
  ProviderHandle old;
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  old = std::exchange(**guard, std::move(provider));
  return {};
}

LockFlags LockStateManager::lock_state_get() { return *lock_ignoring_poison(); }

void LockStateManager::mark_vault_locked() { lock_ignoring_poison()->is_locked = true; }

void LockStateManager::mark_vault_unlocked() { lock_ignoring_poison()->is_locked = false; }

void LockStateManager::reset(LockFlags flags) { *lock_ignoring_poison() = flags; }

std::optional<std::string> StartupError::read_startup_error() { return *lock_ignoring_poison(); }

}  // namespace quillory::storage
