/*
 * Checks a passphrase, unlocks and locks a database vault. Both the check and the unlock run
 * inside PassphraseTries::attempt under the same database path, so they share one count of wrong
 * tries. Locking only sets a flag and leaves the database open; the next unlock therefore compares
 * against the kept hash instead of opening the file again. The DbState lock is taken first and the
 * storage lock inside it.
 */
#include "vault/lock_commands.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/fs.h"
#include "platform/log.h"
#include "platform/own_folder.h"
#include "storage/database.h"
#include "storage/libsql_provider.h"
#include "storage/passphrase_hash.h"
#include "vault/backend_choice.h"
#include "vault/daily_backup.h"

namespace quillory::vault {

namespace {

constexpr const char* kLogTarget = "quillory_lib::fileutils";

// No key at all, rather than an empty one, is how an unencrypted database is asked for.
std::optional<std::string> key_of(const std::string& passphrase) {
  if (passphrase.empty()) return std::nullopt;
  return passphrase;
}

constexpr std::string_view kIncorrect = "Incorrect passphrase";

using storage::StorageError;

// Only a wrong passphrase keeps its kind, because unlock_db counts a try as wrong by that kind;
// any other failure becomes a plain message and leaves the count alone.
StorageError unlock_error(const StorageError& open_error) {
  if (open_error.kind == storage::ErrorKind::kWrongPassphrase) {
    return StorageError::wrong_passphrase(std::string(kIncorrect));
  }
  return StorageError::message(
      fmt::format("Failed to unlock database: {}", open_error.to_display()));
}

// Wipes the passphrase however the unlock ends.
struct Wiper {
  // A reference, so the string must be declared before the wiper and outlive it; early returns and
  // exceptions wipe it too.
  std::string& secret;
  ~Wiper() { storage::wipe(secret); }
};

}  // namespace

std::expected<std::string, std::string> check_db_passphrase(platform::Fs& fs,
                                                            storage::DbState& db_state,
                                                            PassphraseTries& tries,
                                                            std::optional<std::string> passphrase) {
  std::string vault;
  {
    // Held just long enough to copy the path: the try below may sleep, and other users of DbState
    // should not wait for that.
    auto db = db_state.lock();
    if (!db) return "locked";
    vault = (*db)->vault_path;
  }
  const std::string db_path = vault_db_path(vault);
  if (auto problem = platform::own_database_problem(fs, vault, kDbFileName)) {
    return std::unexpected(std::move(*problem));
  }
  if (!fs.stat(db_path)) return "no_db";
  if (!passphrase) return "db_exists";
  Wiper wiper{*passphrase};
  const auto outcome = tries.attempt(db_path, [&] {
    // There is no undecided verdict here: a failed check counts as a wrong try, and a passed one
    // resets the count that unlock_db also uses.
    return storage::db_health_check(db_path, key_of(*passphrase))
               ? PassphraseTries::Verdict::kRight
               : PassphraseTries::Verdict::kWrong;
  });
  return outcome.verdict == PassphraseTries::Verdict::kRight ? "unlocked" : "locked";
}

std::expected<void, std::string> lock_db(storage::LockStateManager& lock_state,
                                         storage::DbState& db_state) {
  auto db = db_state.lock();
  if (!db) return std::unexpected(db.error());
  // A database path is present only for a database vault, so its absence marks the folder backend.
  if (!(*db)->db_path) return std::unexpected(std::string(kNoLockForFolders));
  lock_state.mark_vault_locked();
  return {};
}

namespace {

// One unlock try, holding DbState from start to end so that two unlocks cannot both open the
// database. Everything that can fail is done before the first shared value is changed.
storage::StorageResult<void> unlock_once(platform::Fs& fs, storage::AppStorage& storage,
                                         storage::LockStateManager& lock_state,
                                         storage::DbState& db_state,
                                         const std::string& passphrase) {
  auto db = db_state.lock();
  if (!db) return std::unexpected(StorageError::message(db.error()));
  if (!(*db)->db_path) return std::unexpected(StorageError::message("No DB path configured"));
  if ((*db)->open) {
    const auto& kept = (*db)->passphrase;
    // No kept hash means the database was opened without a passphrase, so only an empty one
    // matches.
    const bool same = kept ? kept->matches(passphrase) : passphrase.empty();
    if (!same) return std::unexpected(StorageError::wrong_passphrase(std::string(kIncorrect)));
    lock_state.mark_vault_unlocked();
    return {};
  }
  const std::string db_path = *(*db)->db_path;
  // Opening a missing file would create an empty vault in its place and hide the
  // user's notes behind it.
  if (!fs.stat(db_path)) return std::unexpected(StorageError::message(std::string(kDbFileMissing)));
  if (auto problem = platform::own_database_problem(fs, (*db)->vault_path, kDbFileName)) {
    return std::unexpected(StorageError::message("Failed to unlock database: " + *problem));
  }

  auto logger = platform::target_logger(kLogTarget);
  auto opened = storage::open_libsql_provider(fs, db_path, key_of(passphrase), (*db)->vault_path);
  if (!opened) {
    // The write-ahead log companions are left alone: they may hold the only copy of
    // the latest committed notes.
    logger->warn("[libsql] first open attempt failed: {}", opened.error().to_display());
    return std::unexpected(unlock_error(opened.error()));
  }
  // Until it is stored as the active provider, an early return simply drops this handle and the
  // previous provider stays in use.
  storage::ProviderHandle provider(std::move(*opened));
  // Made before anything changes: without it a later unlock could never succeed.
  std::optional<storage::PassphraseHash> kept;
  if (!passphrase.empty()) {
    kept = storage::PassphraseHash::of(passphrase);
    if (!kept) {
      return std::unexpected(StorageError::message(
          "Failed to unlock database: not enough memory to keep the passphrase's check"));
    }
  }
  {
    auto active = storage.lock();
    if (!active) return std::unexpected(StorageError::message(active.error()));
    **active = provider;
    (*db)->open = true;
    (*db)->passphrase = std::move(kept);
    // Under the storage lock, so no command writes while the copy is taken.
    if (auto database = storage::open_libsql_database(db_path, key_of(passphrase))) {
      // Uses a second connection opened for the copy; if that fails, the unlock still succeeds and
      // only a warning is logged.
      write_daily_db_backup(fs, *database);
    } else {
      logger->warn("[libsql] daily backup skipped: {}", database.error());
    }
  }
  // Comes after the block above has released the storage lock, and before the lock flag is
  // cleared.
  storage.announce_replacement();
  lock_state.mark_vault_unlocked();
  return {};
}

}  // namespace

storage::StorageResult<void> unlock_db(platform::Fs& fs, storage::AppStorage& storage,
                                       storage::LockStateManager& lock_state,
                                       storage::DbState& db_state, PassphraseTries& tries,
                                       std::string passphrase) {
  Wiper wiper{passphrase};
  std::string db_path;
  // The DbState lock ends with this statement; unlock_once takes it again, so it must not still be
  // held when the try starts.
  if (auto db = db_state.lock(); db && (*db)->db_path) db_path = *(*db)->db_path;
  // Carries the full error out of the callback, which can return only a verdict.
  storage::StorageResult<void> result;
  const auto outcome = tries.attempt(db_path, [&] {
    result = unlock_once(fs, storage, lock_state, db_state, passphrase);
    if (result) return PassphraseTries::Verdict::kRight;
    return result.error().kind == storage::ErrorKind::kWrongPassphrase
               ? PassphraseTries::Verdict::kWrong
               : PassphraseTries::Verdict::kUndecided;
  });
  // Replaces the plain text with one that can also name the count and the coming wait, known only
  // once the try has been counted.
  if (outcome.verdict == PassphraseTries::Verdict::kWrong) {
    return std::unexpected(StorageError::wrong_passphrase(outcome.wrong_text()));
  }
  return result;
}

}  // namespace quillory::vault
