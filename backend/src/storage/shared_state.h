// The four objects that commands and the image scheme share for the life of the
// process: the active storage backend, the lock flags, where the database vault is,
// and what went wrong with it at start-up.
//
// Each object guards its fields with one mutex of its own (see platform/guarded.h for
// poisoning). Lock order: DbState, then AppStorage, then LockStateManager; only the
// unlock path holds more than one at a time. Thread rule: every method may be called
// from any thread.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/guarded.h"
#include "storage/passphrase_hash.h"
#include "storage/storage_provider.h"

namespace quillory::storage {

using platform::kPoisonedLock;

// The active provider. Storage commands hold the lock for their whole provider call;
// the image scheme and the archive commands copy the handle under it and work without.
// Whoever follows the provider in use (the desktop shell's watcher of a folder vault)
// listens for its replacements instead of asking again and again.
class AppStorage : public platform::Guarded<ProviderHandle> {
 public:
  explicit AppStorage(ProviderHandle provider) : Guarded(std::move(provider)) {}
  // A copy of the handle taken under the lock, or kPoisonedLock.
  [[nodiscard]] std::expected<ProviderHandle, std::string> current();
  // Stores `provider` in place of the active one; holders of the old handle finish on
  // it. The listeners hear of it once the lock is released.
  [[nodiscard]] std::expected<void, std::string> replace(ProviderHandle provider);
  // Tells the listeners of a replacement made through lock() (a caller that must do
  // more under the same hold of the lock). Call it with the lock released.
  void announce_replacement();

  // `listener` is called after each replacement, on the thread that made it, with
  // the provider's lock released; it must not listen or unlisten itself. Answers the
  // id that unlisten takes; once unlisten returns, the listener is not running and
  // will not run again.
  using Listener = std::function<void()>;
  size_t listen(Listener listener);
  void unlisten(size_t id);

  // Runs `fn(const StorageProvider&)`, which answers a StorageResult, with the lock held
  // for the whole call, and answers what it answered. Fails with a kMessage error of
  // kPoisonedLock when poisoned (fn is not called).
  template <class F>
  [[nodiscard]] auto with_provider(F&& fn)
      -> StorageResult<typename std::invoke_result_t<F, const StorageProvider&>::value_type> {
    auto guard = lock();
    if (!guard) return std::unexpected(StorageError::message(guard.error()));
    auto result = fn(static_cast<const StorageProvider&>(***guard));
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
      return {};
    } else {
      return std::move(*result);
    }
  }

 private:
  std::mutex listeners_mu_;               // held while listeners run, so unlisten waits for them
  std::map<size_t, Listener> listeners_;  // guarded by listeners_mu_
  size_t next_listener_ = 1;              // guarded by listeners_mu_
};

struct LockFlags {
  bool is_locked = false;
  bool encryption_enabled = false;
};

// The vault's lock, a flag. Its mutex is its own business (no lock() to take it from
// outside, so "lock" on this object always means the vault's): held only to copy or
// set two booleans, so a holder cannot fail inside and poisoning is not consulted.
class LockStateManager : private platform::Guarded<LockFlags> {
 public:
  explicit LockStateManager(LockFlags flags) : Guarded(flags) {}
  LockFlags lock_state_get();
  // Sets and clears `is_locked`: the vault is locked and unlocked.
  void mark_vault_locked();
  void mark_vault_unlocked();
  bool is_locked() { return lock_state_get().is_locked; }
  // Replaces both flags (a switch to another vault).
  void reset(LockFlags flags);
};

struct DbStateData {
  std::string vault_path;
  std::optional<std::string> db_path;  // present when the vault settings choose "libsql"
  // The passphrase that opened the database, kept only as a salted digest.
  std::optional<PassphraseHash> passphrase;
  bool open = false;
};

class DbState : public platform::Guarded<DbStateData> {
 public:
  explicit DbState(DbStateData data) : Guarded(std::move(data)) {}
};

class StartupError : public platform::Guarded<std::optional<std::string>> {
 public:
  explicit StartupError(std::optional<std::string> text) : Guarded(std::move(text)) {}
  // A copy of the text; set once at start-up, so poisoning is not consulted.
  std::optional<std::string> read_startup_error();
};

}  // namespace quillory::storage
