#include "vault/storage_mode.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <iostream>
#include <vector>

#include "platform/app_folders.h"
#include "platform/fs.h"
#include "platform/utf8.h"
#include "storage/libsql_provider.h"
#include "storage/passphrase_hash.h"
#include "storage/records.h"
#include "vault/backend_choice.h"
#include "vault/settings_commands.h"

namespace quillory::vault {

namespace {

constexpr const char* kCompanions[] = {"", "-wal", "-shm"};

std::string fs_error_text(const platform::FsError& e) { return e.message(); }

// Copies folders, Markdown notes and pictures below `dir` into the new database.
class Migration {
 public:
  Migration(platform::Fs& fs, storage::LibsqlProvider::Builder& db) : fs_(fs), db_(db) {}

  void walk(const std::string& dir, bool is_root) {
    const std::string name = std::string(base_name(dir));
    // A ".bak" folder is not handed over itself, though the notes below it are (and
    // bring it back as their parent); the vault folder is always walked into.
    const bool hidden = is_root && name.starts_with(".");
    if (!hidden && !name.ends_with(".bak")) {
      record(db_.create_dir_all(dir), dir);
      ++summary_.dirs_imported;
    }
    auto entries = fs_.list_dir(dir);
    if (!entries) return;  // an unreadable folder contributes nothing
    for (const auto& entry : *entries) {
      if (entry.name.starts_with(".")) continue;
      const std::string path = platform::join_path(dir, entry.name);
      // The listing's own type spares a call per entry where the file system gives one.
      platform::FileType type = entry.type;
      if (type == platform::FileType::kUnknown) {
        auto st = fs_.lstat(path);
        if (!st) continue;
        type = st->type;
      }
      if (type == platform::FileType::kSymlink) {
        // Following one could copy files from outside the vault, or loop for ever.
        spdlog::warn("[migrate] skipped {}: links are not followed", path);
        continue;
      }
      if (type == platform::FileType::kDirectory) {
        walk(path, false);
      } else if (type == platform::FileType::kRegular) {
        copy_file(path, entry.name);
      }
    }
  }

  // Notes go in as text; pictures go in as they are, at the same path, so that a
  // note's picture link shows the same picture from the database. Other files stay
  // in the folder only.
  void copy_file(const std::string& path, std::string_view name) {
    const bool note = name.ends_with(".md");
    if (!note && !storage::mime_type_for_path(name).starts_with("image/")) return;
    auto content = fs_.read_file(path);
    if (!content || (note && !platform::is_valid_utf8(*content))) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(content->data());
    record(db_.write_file_entry(path, {bytes, content->size()}, note), path);
    ++summary_.files_imported;
  }

  const DbMigrationSummary& summary() const { return summary_; }
  // The first failed write and how many failed, if any did.
  std::optional<std::string> failure() const {
    if (failures_ == 0) return std::nullopt;
    return fmt::format("Migration failed: {} entries could not be written (first: {})", failures_,
                       first_failure_);
  }

 private:
  template <class T>
  void record(const storage::StorageResult<T>& r, const std::string& path) {
    if (r) return;
    if (failures_++ == 0) first_failure_ = path + ": " + r.error().to_display();
  }

  static std::string_view base_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }

  platform::Fs& fs_;
  storage::LibsqlProvider::Builder& db_;
  DbMigrationSummary summary_;
  size_t failures_ = 0;
  std::string first_failure_;
};

constexpr std::string_view kTempName = "quillory.db.migrating";

// Removes the database being built in `hidden_dir` with its companions, and any
// copies taken of it.
void discard_temp_db(platform::Fs& fs, const std::string& hidden_dir) {
  auto entries = fs.list_dir(hidden_dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (is_migration_leftover_name(entry.name)) {
      (void)fs.remove_file(platform::join_path(hidden_dir, entry.name));
    }
  }
}

// The vault at `root` is kept in its database "quillory.db" from now on: the
// settings say so first (a crash after that starts the next run in the database
// too), then the database opened with `passphrase` takes over as unlock_db would
// leave it. Nothing changes when the database cannot be opened or the settings
// cannot be written.
std::expected<void, std::string> switch_to_database(platform::Fs& fs, storage::AppStorage& storage,
                                                    storage::LockStateManager& lock_state,
                                                    storage::DbState& db_state,
                                                    const std::string& root,
                                                    const std::optional<std::string>& passphrase) {
  const std::string db_path = vault_db_path(root);
  auto opened = storage::open_libsql_provider(fs, db_path, passphrase, root);
  if (!opened) {
    return std::unexpected("The database could not be opened: " + opened.error());
  }
  auto set = set_vault_settings_keys(
      fs, root, {{"storageBackend", "libsql"}, {"encryptionEnabled", passphrase.has_value()}});
  if (!set || !*set) {
    return std::unexpected(
        fmt::format("The database was built but the vault settings could not be changed: {}",
                    set ? "they cannot be read as a JSON object" : set.error()));
  }
  auto db = db_state.lock();
  if (!db) return std::unexpected(db.error());
  if (auto replaced = storage.replace(storage::ProviderHandle(std::move(*opened))); !replaced) {
    return replaced;
  }
  (*db)->db_path = db_path;
  (*db)->open = true;
  if (passphrase) {
    (*db)->passphrase = storage::PassphraseHash::of(*passphrase);
  } else {
    (*db)->passphrase.reset();
  }
  lock_state.reset({false, passphrase.has_value()});
  return {};
}

// The database provider that serves the vault of `db_state`, or why there is none.
std::expected<std::shared_ptr<const storage::LibsqlProvider>, std::string> open_database(
    storage::AppStorage& storage, storage::DbState& db_state) {
  const std::string not_open = "Database is not initialized or not in DB mode.";
  std::string db_path;
  {
    auto db = db_state.lock();
    if (!db) return std::unexpected(db.error());
    if (!(*db)->open) return std::unexpected(not_open);
    if (!(*db)->db_path) return std::unexpected(std::string("No DB path configured"));
    db_path = *(*db)->db_path;
  }
  auto active = storage.current();
  if (!active) return std::unexpected(active.error());
  // The vault may have been switched since the state was read.
  auto database = std::dynamic_pointer_cast<const storage::LibsqlProvider>(*active);
  if (!database || database->db_path() != db_path) return std::unexpected(not_open);
  return database;
}

}  // namespace

bool is_migration_leftover_name(std::string_view name) {
  if (!name.starts_with(kTempName)) return false;
  const std::string_view rest = name.substr(kTempName.size());
  return rest.empty() || rest == "-wal" || rest == "-shm" || rest.starts_with(".bak.");
}

void to_json(ipc::OrderedJson& out, const DbMigrationSummary& s) {
  out = ipc::OrderedJson::object();
  out["files_imported"] = s.files_imported;
  out["dirs_imported"] = s.dirs_imported;
}

void to_json(ipc::OrderedJson& out, const DbExportSummary& s) {
  out = ipc::OrderedJson::object();
  out["files_exported"] = s.files_exported;
  out["dirs_exported"] = s.dirs_exported;
}

std::expected<void, std::string> move_db_files_to_backups(platform::Fs& fs,
                                                          const std::string& hidden_dir) {
  const std::string db_path = platform::join_path(hidden_dir, kDbFileName);
  bool any = false;
  for (const char* suffix : kCompanions) any = any || fs.exists(db_path + suffix);
  if (!any) return {};
  const std::string backups = platform::join_path(hidden_dir, "backups");
  if (auto made = fs.create_dirs(backups); !made) {
    return std::unexpected(
        fmt::format("Failed to create {}: {}", backups, fs_error_text(made.error())));
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string stem = fmt::format("quillory-replaced-{:%Y%m%d-%H%M%S}", now);
  std::string target;
  for (int n = 0;; ++n) {
    target = platform::join_path(backups, n == 0 ? stem + ".db" : fmt::format("{}-{}.db", stem, n));
    if (!fs.exists(target)) break;
  }
  for (const char* suffix : kCompanions) {
    const std::string from = db_path + suffix;
    if (!fs.exists(from)) continue;
    if (auto moved = fs.rename(from, target + suffix, platform::RenameMode::kNoReplace); !moved) {
      return std::unexpected(fmt::format("Failed to move {} to {}: {}", from, target + suffix,
                                         fs_error_text(moved.error())));
    }
  }
  return {};
}

std::expected<DbMigrationSummary, std::string> migrate_fs_to_db(
    platform::Fs& fs, storage::AppStorage& storage, storage::LockStateManager& lock_state,
    storage::DbState& db_state, std::optional<std::string> passphrase,
    bool /*force: accepted for callers that send it; migration is always complete*/) {
  struct Wiper {
    std::optional<std::string>& p;
    ~Wiper() {
      if (p) storage::wipe(*p);
    }
  } wiper{passphrase};
  if (passphrase && passphrase->empty()) {
    return std::unexpected(
        std::string("An empty passphrase cannot encrypt the vault: give a passphrase or none"));
  }
  auto provider = storage.current();
  if (!provider) return std::unexpected(provider.error());
  // A vault served by its database has no notes in its folder tree: migrating it
  // would put an empty database in place of the one in use.
  if (std::dynamic_pointer_cast<const storage::LibsqlProvider>(*provider)) {
    return std::unexpected(std::string(
        "The vault is already stored in its database: only a folder vault can be migrated"));
  }
  const std::string root = (*provider)->backend_info().location;
  provider->reset();

  const std::string hidden = platform::vault_hidden_dir(root);
  if (auto made = fs.create_dirs(hidden); !made) {
    return std::unexpected(fs_error_text(made.error()));
  }
  const std::string db_path = vault_db_path(root);
  const std::string temp_path = platform::join_path(hidden, kTempName);
  discard_temp_db(fs, hidden);

  DbMigrationSummary summary;
  {
    auto opened = storage::open_libsql_provider(fs, temp_path, passphrase, root);
    if (!opened) {
      discard_temp_db(fs, hidden);
      return std::unexpected(opened.error());
    }
    std::optional<std::string> failed;
    auto built = (*opened)->build([&](storage::LibsqlProvider::Builder& builder) {
      Migration migration(fs, builder);
      migration.walk(root, true);
      failed = migration.failure();
      summary = migration.summary();
    });
    if (!built) failed = "Migration failed: " + built.error().to_display();
    if (failed) {
      opened->reset();
      discard_temp_db(fs, hidden);
      return std::unexpected(*failed);
    }
    (*opened)->checkpoint_wal();
  }  // closing the last connection folds and removes the temporary write-ahead log

  if (auto kept = move_db_files_to_backups(fs, hidden); !kept) {
    discard_temp_db(fs, hidden);
    return std::unexpected(kept.error());
  }
  for (const char* suffix : kCompanions) {
    const std::string from = temp_path + suffix;
    if (!fs.exists(from)) continue;
    if (auto moved = fs.rename(from, db_path + suffix, platform::RenameMode::kNoReplace); !moved) {
      return std::unexpected(
          fmt::format("Failed to put the new database in place: {}", fs_error_text(moved.error())));
    }
  }
  discard_temp_db(fs, hidden);
  (void)fs.sync_dir(hidden);
  if (auto switched = switch_to_database(fs, storage, lock_state, db_state, root, passphrase);
      !switched) {
    return std::unexpected(switched.error());
  }
  return summary;
}

std::expected<DbExportSummary, std::string> export_db_to_fs(storage::AppStorage& storage,
                                                            storage::DbState& db_state,
                                                            const std::string& target_dir) {
  auto database = open_database(storage, db_state);
  if (!database) return std::unexpected(database.error());
  auto exported = (*database)->export_to_directory(target_dir);
  if (!exported) return std::unexpected(exported.error());
  // The export has logged what it skipped.
  (*database)->checkpoint_wal();
  return DbExportSummary{exported->files_exported, exported->dirs_exported};
}

std::expected<void, std::string> use_existing_db(platform::Fs& fs, storage::AppStorage& storage,
                                                 storage::LockStateManager& lock_state,
                                                 storage::DbState& db_state, PassphraseTries& tries,
                                                 std::string passphrase) {
  struct Wiper {
    std::string& p;
    ~Wiper() { storage::wipe(p); }
  } wiper{passphrase};
  auto provider = storage.current();
  if (!provider) return std::unexpected(provider.error());
  if (std::dynamic_pointer_cast<const storage::LibsqlProvider>(*provider)) {
    return std::unexpected(std::string("The vault is already stored in its database"));
  }
  const std::string root = (*provider)->backend_info().location;
  provider->reset();
  // Opening a missing file would make an empty vault in its place.
  if (!fs.stat(vault_db_path(root))) return std::unexpected(std::string(kDbFileMissing));
  std::expected<void, std::string> switched;
  const auto outcome = tries.attempt([&] {
    std::optional<std::string> key;
    if (!passphrase.empty()) key = passphrase;
    switched = switch_to_database(fs, storage, lock_state, db_state, root, key);
    if (key) storage::wipe(*key);
    if (switched) return PassphraseTries::Verdict::kRight;
    return switched.error().find("not a database") != std::string::npos
               ? PassphraseTries::Verdict::kWrong
               : PassphraseTries::Verdict::kUndecided;
  });
  if (outcome.verdict == PassphraseTries::Verdict::kWrong) {
    return std::unexpected(outcome.wrong_text());
  }
  return switched;
}

void to_json(ipc::OrderedJson& out, const DbToFsPlan& plan) {
  out = ipc::OrderedJson::object();
  out["files"] = plan.files;
  out["replaced"] = plan.replaced;
}

std::expected<DbToFsPlan, std::string> plan_db_to_fs(storage::AppStorage& storage,
                                                     storage::DbState& db_state) {
  auto database = open_database(storage, db_state);
  if (!database) return std::unexpected(database.error());
  auto plan = (*database)->plan_export_to_directory((*database)->backend_info().location);
  if (!plan) return std::unexpected(plan.error());
  return DbToFsPlan{plan->files_exported, std::move(plan->replaced)};
}

std::expected<DbExportSummary, std::string> move_db_to_fs(platform::Fs& fs,
                                                          storage::AppStorage& storage,
                                                          storage::LockStateManager& lock_state,
                                                          storage::DbState& db_state,
                                                          const BackendOpeners& openers) {
  auto database = open_database(storage, db_state);
  if (!database) return std::unexpected(database.error());
  const std::string vault = (*database)->backend_info().location;
  auto exported = (*database)->export_to_directory(vault);
  if (!exported) return std::unexpected(exported.error());
  (*database)->checkpoint_wal();
  auto set = set_vault_settings_keys(fs, vault, {{"storageBackend", "filesystem"}});
  if (!set || !*set) {
    return std::unexpected(fmt::format(
        "The notes were written into the folder but the vault settings could not be changed: {}",
        set ? "they cannot be read as a JSON object" : set.error()));
  }
  auto choice = choose_backend(fs, vault, openers, std::cerr);
  if (!choice) return std::unexpected(choice.error());
  auto installed = install_backend(std::move(*choice), storage, lock_state, db_state);
  if (!installed) return std::unexpected(installed.error());
  return DbExportSummary{exported->files_exported, exported->dirs_exported};
}

}  // namespace quillory::vault
