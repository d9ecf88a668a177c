// Moving a vault between its folder tree and its database file, and setting a
// database aside.
//
// Thread rule: the bodies run on the calling thread; they hold the shared objects'
// locks only to copy what they need.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/value_writer.h"
#include "storage/shared_state.h"
#include "vault/backend_choice.h"
#include "vault/passphrase_tries.h"

namespace quillory::platform {
class Fs;
}

namespace quillory::vault {

struct DbMigrationSummary {
  uint32_t files_imported = 0;
  uint32_t dirs_imported = 0;
};
void to_json(ipc::OrderedJson& out, const DbMigrationSummary& s);

struct DbExportSummary {
  uint32_t files_exported = 0;
  uint32_t dirs_exported = 0;
};
void to_json(ipc::OrderedJson& out, const DbExportSummary& s);

// True for a file that a migration stopped half way leaves in the vault's hidden
// folder: the database it was building, that database's companions and the copies
// taken of it.
bool is_migration_leftover_name(std::string_view name);

// Moves "quillory.db" and its "-wal"/"-shm" companions from the hidden folder of the
// vault `vault` into its "backups" folder under one time-stamped name, so the three
// files stay a consistent set. Nothing to move is success. A hidden folder, database
// file or "backups" folder that is a link or not of its kind is refused, naming it,
// as by every change of storage here.
[[nodiscard]] std::expected<void, std::string> move_db_files_to_backups(platform::Fs& fs,
                                                                        const std::string& vault);

// Builds "quillory.db" from the folders, Markdown notes and pictures (the image
// types of storage::mime_type_for_path, any letter case) of the vault the active
// provider serves, encrypted with `passphrase` when one is given; a picture keeps
// its vault path and its bytes, and counts among the files imported. The database is
// built under a temporary name and takes its place in one exchange rename only when
// every note was written, the one it replaces kept in "backups" (see DatabaseSwap in
// the .cc file). Then the vault settings choose the database ("storageBackend"
// "libsql", "encryptionEnabled" as a passphrase was given) and the database becomes
// the active provider at once, open and unlocked, as unlock_db leaves it: what is
// written after the move goes into it. `force` has no effect. Refused while the
// database backend serves the vault. A failure at any step leaves the vault's files,
// its database, its settings and the active provider as they were.
[[nodiscard]] std::expected<DbMigrationSummary, std::string> migrate_fs_to_db(
    platform::Fs& fs, storage::AppStorage& storage, storage::LockStateManager& lock_state,
    storage::DbState& db_state, std::optional<std::string> passphrase, bool force);

// The notes and pictures of the vault's folder (as the move into the database takes
// them) that its existing database would lose if it were used as it is: `changed`
// holds other bytes than the database's copy and was written no earlier than the
// database last wrote that copy; `missing` is not in the database at all.
// Vault-relative paths, sorted.
struct FolderNewerThanDb {
  std::vector<std::string> changed;
  std::vector<std::string> missing;
};
void to_json(ipc::OrderedJson& out, const FolderNewerThanDb& found);

// What the folder holds that is newer than the vault's existing database, which is
// opened with `passphrase` (empty: a plain database) for the comparison and closed
// again; nothing is written. The open is a try that `tries` counts. Fails as
// use_existing_db does.
[[nodiscard]] storage::StorageResult<FolderNewerThanDb> compare_existing_db(
    platform::Fs& fs, storage::AppStorage& storage, PassphraseTries& tries, std::string passphrase);

// Makes the vault's existing database "quillory.db" the vault in use at once, opened
// with `passphrase` (empty: a plain database), as migrate_fs_to_db leaves a new one:
// with `bring_in`, the folder's notes and pictures that compare_existing_db finds
// newer are written into the database first; then the settings, then the active
// provider. A wrong passphrase fails as kWrongPassphrase shown as "Incorrect
// passphrase" (the try is counted by `tries` as unlock_db's are, and may wait, the
// text then telling how long the next one waits); other failures are kMessage:
// "db_file_missing", the refusal while the database serves the vault already, or
// why it could not be opened, the folder's notes brought in, or the settings
// written; the settings and the active provider stay as they were then. `passphrase`
// is wiped before returning.
[[nodiscard]] storage::StorageResult<void> use_existing_db(
    platform::Fs& fs, storage::AppStorage& storage, storage::LockStateManager& lock_state,
    storage::DbState& db_state, PassphraseTries& tries, std::string passphrase, bool bring_in);

// What move_db_to_fs would do to the vault's folder, without writing anything: how
// many files it would write and which files there it would replace with other bytes
// (vault-relative paths, sorted). Fails as export_db_to_fs does.
struct DbToFsPlan {
  uint32_t files = 0;
  std::vector<std::string> replaced;
};
void to_json(ipc::OrderedJson& out, const DbToFsPlan& plan);
[[nodiscard]] std::expected<DbToFsPlan, std::string> plan_db_to_fs(storage::AppStorage& storage,
                                                                   storage::DbState& db_state);

// Moves the open database vault back to its folder: writes every folder, note and
// picture of the database into the vault folder (as export_db_to_fs does), and only
// when that succeeded sets the vault settings to the folder backend (and no
// encryption: plain files are not encrypted) and makes the
// folder vault the active provider. The database file stays as it is. A failure
// before the settings changed leaves the database in use.
[[nodiscard]] std::expected<DbExportSummary, std::string> move_db_to_fs(
    platform::Fs& fs, storage::AppStorage& storage, storage::LockStateManager& lock_state,
    storage::DbState& db_state, const BackendOpeners& openers);

// Writes every folder and file of the open database vault, image blobs included,
// below `target_dir` through the active database provider: the passphrase that
// opened it is not kept, so no second connection could be made. Leaves the database
// and the active provider as they were. Failure texts: the poisoned-lock text,
// "Database is not initialized or not in DB mode." (no database open for this
// vault), "No DB path configured", or the export's own text.
[[nodiscard]] std::expected<DbExportSummary, std::string> export_db_to_fs(
    storage::AppStorage& storage, storage::DbState& db_state, const std::string& target_dir);

}  // namespace quillory::vault
