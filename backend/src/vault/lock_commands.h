// Bodies of the passphrase check and the unlock of an encrypted database vault.
//
// Thread rule: both run on the calling thread and take the shared objects' locks in
// the order DbState, AppStorage, LockStateManager.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "storage/shared_state.h"

namespace quillory::platform {
class Fs;
}

namespace quillory::vault {

// "no_db" when the vault has no "quillory.db" in its hidden folder, "db_exists"
// without a passphrase, else "unlocked" or "locked" as the passphrase opens the file
// or not. Never touches the active provider. An empty passphrase checks the file
// as an unencrypted database.
std::string check_db_passphrase(platform::Fs& fs, storage::DbState& db_state,
                                std::optional<std::string> passphrase);

// Opens the database vault with `passphrase` (empty: without encryption), makes it
// the active provider, writes the daily backup and clears the lock flag. Failure
// texts: the poisoned-lock text, "No DB path configured", "db_file_missing",
// "Incorrect passphrase", "Failed to unlock database: {}". A failure changes nothing.
// `passphrase` is wiped before returning.
[[nodiscard]] std::expected<void, std::string> unlock_db(platform::Fs& fs,
                                                         storage::AppStorage& storage,
                                                         storage::LockStateManager& lock_state,
                                                         storage::DbState& db_state,
                                                         std::string passphrase);

}  // namespace quillory::vault
