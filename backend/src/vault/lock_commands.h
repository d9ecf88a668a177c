// Bodies of the passphrase check, the unlock and the lock of a database vault.
//
// Thread rule: both run on the calling thread and take the shared objects' locks in
// the order DbState, AppStorage, LockStateManager.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/shared_state.h"
#include "vault/passphrase_tries.h"

namespace quillory::platform {
class Fs;
}

namespace quillory::vault {

// "no_db" when the vault has no "quillory.db" in its hidden folder, "db_exists"
// without a passphrase, else "unlocked" or "locked" as the passphrase opens the file
// or not. Never touches the active provider. An empty passphrase checks the file
// as an unencrypted database. A passphrase is a try that `tries` counts (and may
// make wait) like one given to unlock_db. Fails, naming it, when the vault's own
// folder or a database file there is a link or not of its kind.
[[nodiscard]] std::expected<std::string, std::string> check_db_passphrase(
    platform::Fs& fs, storage::DbState& db_state, PassphraseTries& tries,
    std::optional<std::string> passphrase);

// Opens the database vault with `passphrase` (empty: without encryption), makes it
// the active provider, writes the daily backup and clears the lock flag; once the
// database is open, compares with the kept passphrase instead. Each call is a try
// that `tries` counts and may make wait. A wrong passphrase fails as
// kWrongPassphrase shown as "Incorrect passphrase" (after a run of wrong ones with
// how long the next try waits); other failures are kMessage: the poisoned-lock
// text, "No DB path configured", "db_file_missing", "Failed to unlock database: {}".
// A failure changes nothing. `passphrase` is wiped before returning.
[[nodiscard]] storage::StorageResult<void> unlock_db(platform::Fs& fs, storage::AppStorage& storage,
                                                     storage::LockStateManager& lock_state,
                                                     storage::DbState& db_state,
                                                     PassphraseTries& tries,
                                                     std::string passphrase);

// Sets the lock flag. The lock belongs to database vaults: a vault whose settings
// choose the folder backend has nothing to unlock, so it fails with kNoLockForFolders
// and stays as it is. Fails with the poisoned-lock text of DbState.
[[nodiscard]] std::expected<void, std::string> lock_db(storage::LockStateManager& lock_state,
                                                       storage::DbState& db_state);

inline constexpr std::string_view kNoLockForFolders =
    "This vault is kept as plain files and has no lock: only a database vault can be locked";

}  // namespace quillory::vault
