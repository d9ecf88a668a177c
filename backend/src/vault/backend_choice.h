// Which storage backend serves a vault: the decision start-up makes, and that a switch
// to another vault makes again.
//
// A vault whose settings choose "libsql" (exactly) opens its database "quillory.db" in
// the hidden folder when it exists and encryption is off; with encryption on the
// folder backend serves it, locked, until the database is unlocked (any other backend
// name gets the folder backend, never locked); a missing database
// file or one that fails to open leaves the folder backend in charge and records why.
// Thread rule: no state; the openers decide where their work runs.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "storage/shared_state.h"
#include "storage/storage_provider.h"

namespace quillory::vault {

inline constexpr std::string_view kDbFileMissing = "db_file_missing";

// The database file's name in the vault's hidden folder.
inline constexpr std::string_view kDbFileName = "quillory.db";

// Where the database of the vault `vault` lives.
std::string vault_db_path(std::string_view vault);

struct BackendOpeners {
  // The folder backend rooted at the vault text, or why it could not be built.
  std::function<std::expected<storage::ProviderHandle, std::string>(const std::string& vault)>
      open_fs;
  // The database backend of `db_path` with no passphrase, or the open error text.
  std::function<std::expected<storage::ProviderHandle, std::string>(const std::string& db_path,
                                                                    const std::string& vault)>
      open_libsql;
};

// The real backends of this build. REQUIRES: `fs` outlives every provider opened.
BackendOpeners default_backend_openers(platform::Fs& fs);

struct BackendChoice {
  storage::ProviderHandle provider;
  storage::LockFlags lock_flags;
  storage::DbStateData db_state;
  std::optional<std::string> startup_error;
};

// Removes what killed migrations and backups left in the vault's own folder (see
// leftovers.h; the sweep of its whole tree is the caller's to start), then reads the
// vault settings and opens the backend they ask for. `err` receives the
// lines a user may need to see (missing database file, failed open, an own folder
// that is refused: then the folder backend serves and the start-up error says why). A failed open
// leaves the settings file as it is: the choice is the user's, and the folder backend
// only stands in for this run.
// Fails only when even the folder backend cannot be built.
[[nodiscard]] std::expected<BackendChoice, std::string> choose_backend(
    platform::Fs& fs, const std::string& vault, const BackendOpeners& openers, std::ostream& err);

// Puts `choice` into the shared objects: the provider into `storage`, the flags into
// `lock_state` and the database facts into `db_state`. Fails with the poisoned-lock
// text when one of them is poisoned. Takes DbState, then AppStorage, then the flags.
[[nodiscard]] std::expected<void, std::string> install_backend(
    BackendChoice choice, storage::AppStorage& storage, storage::LockStateManager& lock_state,
    storage::DbState& db_state);

}  // namespace quillory::vault
