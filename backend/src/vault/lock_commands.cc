#include "vault/lock_commands.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/fs.h"
#include "platform/log.h"
#include "storage/database.h"
#include "storage/libsql_provider.h"
#include "storage/passphrase_hash.h"
#include "vault/backend_choice.h"
#include "vault/daily_backup.h"

namespace quillory::vault {

namespace {

constexpr const char* kLogTarget = "quillory_lib::fileutils";

std::optional<std::string> key_of(const std::string& passphrase) {
  if (passphrase.empty()) return std::nullopt;
  return passphrase;
}

std::string unlock_error_text(const std::string& open_error) {
  if (open_error.find("not a database") != std::string::npos) return "Incorrect passphrase";
  return fmt::format("Failed to unlock database: {}", open_error);
}

// Wipes the passphrase however the unlock ends.
struct Wiper {
  std::string& secret;
  ~Wiper() { storage::wipe(secret); }
};

}  // namespace

std::string check_db_passphrase(platform::Fs& fs, storage::DbState& db_state,
                                std::optional<std::string> passphrase) {
  std::string vault;
  {
    auto db = db_state.lock();
    if (!db) return "locked";
    vault = (*db)->vault_path;
  }
  const std::string db_path = vault_db_path(vault);
  if (!fs.stat(db_path)) return "no_db";
  if (!passphrase) return "db_exists";
  Wiper wiper{*passphrase};
  auto healthy = storage::db_health_check(db_path, key_of(*passphrase));
  return healthy ? "unlocked" : "locked";
}

std::expected<void, std::string> lock_db(storage::LockStateManager& lock_state,
                                         storage::DbState& db_state) {
  auto db = db_state.lock();
  if (!db) return std::unexpected(db.error());
  if (!(*db)->db_path) return std::unexpected(std::string(kNoLockForFolders));
  lock_state.mark_vault_locked();
  return {};
}

std::expected<void, std::string> unlock_db(platform::Fs& fs, storage::AppStorage& storage,
                                           storage::LockStateManager& lock_state,
                                           storage::DbState& db_state, std::string passphrase) {
  Wiper wiper{passphrase};
  auto db = db_state.lock();
  if (!db) return std::unexpected(db.error());
  if (!(*db)->db_path) return std::unexpected(std::string("No DB path configured"));
  if ((*db)->open) {
    const auto& kept = (*db)->passphrase;
    const bool same = kept ? kept->matches(passphrase) : passphrase.empty();
    if (!same) return std::unexpected(std::string("Incorrect passphrase"));
    lock_state.mark_vault_unlocked();
    return {};
  }
  const std::string db_path = *(*db)->db_path;
  // Opening a missing file would create an empty vault in its place and hide the
  // user's notes behind it.
  if (!fs.stat(db_path)) return std::unexpected(std::string("db_file_missing"));

  auto logger = platform::target_logger(kLogTarget);
  auto opened = storage::open_libsql_provider(fs, db_path, key_of(passphrase), (*db)->vault_path);
  if (!opened) {
    // The write-ahead log companions are left alone: they may hold the only copy of
    // the latest committed notes.
    logger->warn("[libsql] first open attempt failed: {}", opened.error());
    return std::unexpected(unlock_error_text(opened.error()));
  }
  storage::ProviderHandle provider(std::move(*opened));
  {
    auto active = storage.lock();
    if (!active) return std::unexpected(active.error());
    **active = provider;
    (*db)->open = true;
    if (passphrase.empty()) {
      (*db)->passphrase.reset();
    } else {
      (*db)->passphrase = storage::PassphraseHash::of(passphrase);
    }
    // Under the storage lock, so no command writes while the copy is taken.
    if (auto database = storage::open_libsql_database(db_path, key_of(passphrase))) {
      write_daily_db_backup(fs, *database);
    } else {
      logger->warn("[libsql] daily backup skipped: {}", database.error());
    }
  }
  lock_state.mark_vault_unlocked();
  return {};
}

}  // namespace quillory::vault
