#include "vault/storage_mode.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/app_folders.h"
#include "platform/fs.h"
#include "platform/own_folder.h"
#include "platform/parallel.h"
#include "platform/utf8.h"
#include "storage/blob_store.h"
#include "storage/libsql_provider.h"
#include "storage/passphrase_hash.h"
#include "storage/records.h"
#include "vault/backend_choice.h"
#include "vault/settings_commands.h"

namespace quillory::vault {

namespace {

constexpr const char* kCompanions[] = {"", "-wal", "-shm"};

std::string fs_error_text(const platform::FsError& e) { return e.message(); }

// A file of the folder as the walk hands it over: its content, or, for one past the
// text limit, none (such a file is never read whole: the taker copies it in pieces).
struct FolderFile {
  const std::string& path;
  bool note;      // a note (text), else a picture
  uint64_t size;  // as the walk found it
  const std::string* bytes;
};

// The folders, Markdown notes and pictures of a vault folder as the move into the
// database takes them: hidden entries and links are left out, a ".bak" folder is not
// handed over itself (the notes below it are, and bring it back as their parent),
// notes must be UTF-8 (one past the text limit goes as it is, unread), and of the
// other files only pictures (the image types of mime_type_for_path, any letter case)
// go in.
class FolderWalk {
 public:
  using DirVisit = std::function<void(const std::string& path)>;
  using FileVisit = std::function<void(const FolderFile& file)>;

  FolderWalk(platform::Fs& fs, DirVisit on_dir, FileVisit on_file)
      : fs_(fs), on_dir_(std::move(on_dir)), on_file_(std::move(on_file)) {}

  void walk(const std::string& dir, bool is_root) {
    const std::string name = std::string(base_name(dir));
    // The vault folder is always walked into.
    const bool hidden = is_root && name.starts_with(".");
    if (!hidden && !name.ends_with(".bak")) on_dir_(dir);
    auto entries = fs_.list_dir(dir);
    if (!entries) return;  // an unreadable folder contributes nothing
    std::vector<PendingFile> files;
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
        visit_files(files);
        walk(path, false);
      } else if (type == platform::FileType::kRegular) {
        files.push_back(PendingFile{path, entry.name, std::nullopt});
        if (files.size() == kFilesReadTogether) visit_files(files);
      }
    }
    visit_files(files);
  }

 private:
  // Files of one folder, read side by side ahead of their turn.
  struct PendingFile {
    std::string path;
    std::string name;
    std::optional<std::string> content;  // read ahead
  };
  static constexpr size_t kFilesReadTogether = 64;
  // Files past this size are read in their turn, so that what is read ahead stays small.
  static constexpr uint64_t kReadAheadBytes = uint64_t{1} << 20;

  // Hands `files` over in order, the small ones read side by side first, and empties it.
  void visit_files(std::vector<PendingFile>& files) {
    if (files.size() > 1) {
      platform::parallel_for(files.size(), 0, [&](size_t i) {
        PendingFile& file = files[i];
        if (!wanted(file.name)) return;
        auto st = fs_.stat(file.path);
        if (!st || st->type != platform::FileType::kRegular || st->size > kReadAheadBytes) return;
        if (auto content = fs_.read_file(file.path, kReadAheadBytes, st->size)) {
          file.content = std::move(*content);
        }
      });
    }
    for (PendingFile& file : files) visit_file(file);
    files.clear();
  }

  // Notes and pictures; other files stay in the folder only.
  static bool wanted(std::string_view name) {
    return name.ends_with(".md") || storage::mime_type_for_path(name).starts_with("image/");
  }

  // Notes go in as text; pictures go in as they are, at the same path, so that a
  // note's picture link shows the same picture from the database. Other files stay
  // in the folder only.
  void visit_file(PendingFile& file) {
    if (!wanted(file.name)) return;
    const bool note = file.name.ends_with(".md");
    if (file.content) {
      if (note && !platform::is_valid_utf8(*file.content)) return;
      on_file_(FolderFile{file.path, note, file.content->size(), &*file.content});
      file.content.reset();
      return;
    }
    auto st = fs_.stat(file.path);
    if (!st) return;
    if (st->size <= storage::kTextLimitBytes) {
      auto content = fs_.read_file(file.path, storage::kTextLimitBytes, st->size);
      if (content) {
        if (note && !platform::is_valid_utf8(*content)) return;
        on_file_(FolderFile{file.path, note, content->size(), &*content});
        return;
      }
      // One that grew past the limit since goes as a large one.
      if (content.error().code != EFBIG) return;
      st = fs_.stat(file.path);
      if (!st) return;
    }
    on_file_(FolderFile{file.path, note, st->size, nullptr});
  }

  static std::string_view base_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }

  platform::Fs& fs_;
  DirVisit on_dir_;
  FileVisit on_file_;
};

std::span<const uint8_t> bytes_of(const std::string& content) {
  return {reinterpret_cast<const uint8_t*>(content.data()), content.size()};
}

// Counts and remembers the first of the writes that failed.
class Failures {
 public:
  template <class T>
  void record(const storage::StorageResult<T>& r, const std::string& path) {
    if (r) return;
    if (count_++ == 0) first_ = path + ": " + r.error().to_display();
  }
  // "{what} failed: N entries could not be written (first: ...)", if any failed.
  std::optional<std::string> failure(std::string_view what) const {
    if (count_ == 0) return std::nullopt;
    return fmt::format("{} failed: {} entries could not be written (first: {})", what, count_,
                       first_);
  }

 private:
  size_t count_ = 0;
  std::string first_;
};

// The pieces of the file at `path` for a streamed write into the database.
storage::LibsqlProvider::PieceSource pieces_of(platform::Fs& fs, const std::string& path) {
  return
      [&fs, path](const storage::LibsqlProvider::PieceSink& sink) -> storage::StorageResult<void> {
        constexpr size_t kPiece = size_t{1} << 20;
        auto read = fs.read_chunks(path, kPiece, [&](std::string_view piece) {
          return sink(std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
        });
        if (!read) return std::unexpected(storage::StorageError::io_errno(read.error().code));
        return {};
      };
}

// A file past the text limit goes into the database in pieces, and its text stays out
// of the search index; the log names it.
void log_streamed(const FolderFile& file) {
  spdlog::info(
      "[migrate] {}: {} bytes, past the text limit: copied in pieces, found by its "
      "name only",
      file.path, file.size);
}

// Copies folders, Markdown notes and pictures below `dir` into the new database.
class Migration {
 public:
  Migration(platform::Fs& fs, storage::LibsqlProvider::Builder& db)
      : walk_(
            fs,
            [this](const std::string& dir) {
              failures_.record(db_.create_dir_all(dir), dir);
              ++summary_.dirs_imported;
            },
            [this, &fs](const FolderFile& file) {
              if (file.bytes) {
                failures_.record(db_.write_file_entry(file.path, bytes_of(*file.bytes), file.note),
                                 file.path);
              } else {
                log_streamed(file);
                failures_.record(db_.write_streamed_entry(file.path, file.size, file.note,
                                                          pieces_of(fs, file.path)),
                                 file.path);
              }
              ++summary_.files_imported;
            }),
        db_(db) {}

  void walk(const std::string& root) { walk_.walk(root, true); }
  const DbMigrationSummary& summary() const { return summary_; }
  // The first failed write and how many failed, if any did.
  std::optional<std::string> failure() const { return failures_.failure("Migration"); }

 private:
  FolderWalk walk_;
  storage::LibsqlProvider::Builder& db_;
  DbMigrationSummary summary_;
  Failures failures_;
};

// The vault-relative form of `path` below `root`.
std::string relative_to(const std::string& root, const std::string& path) {
  std::string rel = path.substr(std::min(path.size(), root.size()));
  while (rel.starts_with('/')) rel.erase(0, 1);
  return rel;
}

// The folder's notes and pictures that the database `db` lacks, or holds with other
// bytes while the folder's copy is not older than the database's last write of it
// (one past the text limit, never read whole, by its size and time alone). Calls
// `found(file, missing)` for each; answers the first database failure.
storage::StorageResult<void> folder_newer_than(
    platform::Fs& fs, const std::string& root, const storage::LibsqlProvider& db,
    const std::function<void(const FolderFile&, bool)>& found) {
  auto stored = db.stored_files();
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::unordered_map<std::string, const storage::LibsqlProvider::StoredFile*> by_path;
  for (const auto& file : *stored) by_path.emplace(file.path, &file);
  std::optional<storage::StorageError> failed;
  FolderWalk walk(
      fs, [](const std::string&) {},
      [&](const FolderFile& file) {
        if (failed) return;
        const auto in_db = by_path.find(relative_to(root, file.path));
        if (in_db == by_path.end()) {
          // A pasted picture may be in the database's blob store under its hash.
          const std::string_view hash = file.note ? "" : storage::extract_blob_hash(file.path);
          if (!hash.empty() && db.read_blob(hash)) return;
          found(file, true);
          return;
        }
        const auto& row = *in_db->second;
        auto st = fs.stat(file.path);
        // Written in the same second as the database's copy counts as newer: the
        // list is shown before anything is replaced.
        if (!st || st->modified.secs < row.updated_secs) return;
        if (file.bytes && row.size == file.bytes->size()) {
          auto content = db.stored_content(row.id);
          if (!content) {
            failed = std::move(content.error());
            return;
          }
          if (std::string_view(reinterpret_cast<const char*>(content->data()), content->size()) ==
              *file.bytes) {
            return;
          }
        }
        found(file, false);
      });
  walk.walk(root, true);
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

// Writes the folder's newer notes and pictures into `db`; nothing is switched when
// one fails.
std::expected<void, std::string> bring_into_database(platform::Fs& fs, const std::string& root,
                                                     const storage::LibsqlProvider& db) {
  Failures failures;
  auto compared = folder_newer_than(fs, root, db, [&](const FolderFile& file, bool) {
    if (!file.bytes) {
      log_streamed(file);
      failures.record(
          db.write_streamed_entry(file.path, file.size, file.note, pieces_of(fs, file.path)),
          file.path);
    } else if (file.note) {
      failures.record(db.write_text(file.path, *file.bytes), file.path);
    } else {
      failures.record(db.write_bytes(file.path, bytes_of(*file.bytes)), file.path);
    }
  });
  if (!compared) return std::unexpected(compared.error().to_display());
  if (auto failed = failures.failure("Bringing the folder's notes in")) {
    return std::unexpected(*failed);
  }
  return {};
}

constexpr std::string_view kTempName = "quillory.db.migrating";

// Why the own folder of the vault at `root` may not take a change of storage: it, the
// database files there (the one in use and the one being built), its settings or its
// "backups" folder is a link or not of its kind. Asked before each change, which then
// works on those paths. None when each is missing or as it should be.
std::optional<std::string> own_folder_problem(platform::Fs& fs, const std::string& root) {
  auto dir = platform::open_own_dir(fs, root, "", false);
  if (!dir) {
    if (dir.error().missing()) return std::nullopt;
    return std::move(dir.error().text);
  }
  platform::DirCloser closer(fs, dir->handle);
  for (std::string_view db : {kDbFileName, kTempName}) {
    if (auto problem = platform::own_database_problem(fs, root, db)) return problem;
  }
  if (auto problem = platform::own_file_problem(fs, *dir, "settings.json")) {
    return std::move(problem->text);
  }
  auto backups = fs.open_dir_at(dir->handle, "backups");
  if (backups) {
    (void)fs.close(*backups);
  } else if (backups.error().code != ENOENT) {
    auto st = fs.lstat_at(dir->handle, "backups");
    return platform::own_part_refusal(platform::join_path(dir->path, "backups"),
                                      st ? st->type : platform::FileType::kOther, true);
  }
  return std::nullopt;
}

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

// The vault settings file as a move found it, put back when the move fails after
// changing it.
class KeptSettings {
 public:
  KeptSettings(platform::Fs& fs, const std::string& root) : fs_(fs), root_(root) {
    auto text = read_vault_settings_file(fs, root);
    existed_ = text || !text.error().missing();
    if (text) text_ = std::move(*text);
  }

  void restore() const {
    if (!existed_) {
      if (auto dir = platform::open_own_dir(fs_, root_, "", false)) {
        (void)fs_.remove_at(dir->handle, "settings.json", false);
        (void)fs_.close(dir->handle);
      }
    } else if (text_) {
      (void)platform::write_own_file(fs_, root_, "settings.json", *text_);
    }
  }

 private:
  platform::Fs& fs_;
  const std::string root_;
  bool existed_ = false;
  std::optional<std::string> text_;  // none when it could not be read (nothing to put back)
};

// The vault at `root` is kept in its database `opened` ("quillory.db", opened with
// `passphrase`) from now on: the settings say so first (a crash after that starts the
// next run in the database too), then the database takes over as unlock_db would
// leave it. Nothing changes when the settings cannot be written.
std::expected<void, std::string> install_database(platform::Fs& fs, storage::AppStorage& storage,
                                                  storage::LockStateManager& lock_state,
                                                  storage::DbState& db_state,
                                                  const std::string& root,
                                                  const std::optional<std::string>& passphrase,
                                                  std::unique_ptr<storage::LibsqlProvider> opened) {
  auto set = set_vault_settings_keys(
      fs, root, {{"storageBackend", "libsql"}, {"encryptionEnabled", passphrase.has_value()}});
  if (!set || !*set) {
    return std::unexpected(
        fmt::format("The database was built but the vault settings could not be changed: {}",
                    set ? "they cannot be read as a JSON object" : set.error()));
  }
  auto db = db_state.lock();
  if (!db) return std::unexpected(db.error());
  const std::string db_path = opened->db_path();
  if (auto replaced = storage.replace(storage::ProviderHandle(std::move(opened))); !replaced) {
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

// A free name for a database set aside in `backups`: "quillory-replaced-{time}.db",
// with "-{n}" added when that one is taken.
std::string backup_name(platform::Fs& fs, const std::string& backups) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string stem = fmt::format("quillory-replaced-{:%Y%m%d-%H%M%S}", now);
  std::string target;
  for (int n = 0;; ++n) {
    target = platform::join_path(backups, n == 0 ? stem + ".db" : fmt::format("{}-{}.db", stem, n));
    bool taken = false;
    for (const char* suffix : kCompanions) taken = taken || fs.exists(target + suffix);
    if (!taken) return target;
  }
}

// Whether a failed hard link or exchange rename says the file system cannot do it.
bool unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EPERM ||
         err == EXDEV;
}

// Puts the database built aside under kTempName in place of the vault's
// "quillory.db" so that no moment lacks one, the replaced one kept in "backups" with
// its write-ahead log companions: a second name for the same file and one exchange
// rename where the file system has both, else two renames. Every step done is
// undone, last first, when a later one fails (here or in the caller, through
// undo()), so a failed move leaves the hidden folder as it was.
class DatabaseSwap {
 public:
  DatabaseSwap(platform::Fs& fs, const std::string& hidden)
      : fs_(fs),
        hidden_(hidden),
        db_(platform::join_path(hidden, kDbFileName)),
        built_(platform::join_path(hidden, kTempName)) {}

  std::expected<void, std::string> run() {
    auto done = steps();
    if (!done) undo();
    return done;
  }

  // Puts the replaced database back and the built one under its temporary name.
  void undo() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
    undo_.clear();
  }

  // The new database stays: what the old one left under the temporary name (its
  // second name besides the backup) goes.
  void finish() {
    undo_.clear();
    if (exchanged_) (void)fs_.remove_file(built_);
  }

 private:
  using Step = platform::FsResult<void>;

  std::expected<void, std::string> steps() {
    const bool old = fs_.exists(db_);
    std::vector<std::string> companions;
    for (const char* suffix : {"-wal", "-shm"}) {
      if (fs_.exists(db_ + suffix)) companions.push_back(suffix);
    }
    if (!old && companions.empty()) return put_built_in_place();
    const std::string backups = platform::join_path(hidden_, "backups");
    if (auto made = fs_.create_dirs(backups); !made) {
      return std::unexpected(
          fmt::format("Failed to create {}: {}", backups, fs_error_text(made.error())));
    }
    const std::string kept = backup_name(fs_, backups);
    bool linked = false;
    if (old) {
      auto link = fs_.hard_link(db_, kept);
      if (link) {
        linked = true;
        undo_.push_back([this, kept] { (void)fs_.remove_file(kept); });
      } else if (!unsupported(link.error().code)) {
        return moved_failure(db_, kept, link.error());
      }
    }
    for (const std::string& suffix : companions) {
      if (auto moved = move(db_ + suffix, kept + suffix); !moved) return moved;
    }
    if (linked) {
      auto swapped = fs_.rename(built_, db_, platform::RenameMode::kExchange);
      if (swapped) {
        exchanged_ = true;
        undo_.push_back([this] {
          (void)fs_.rename(built_, db_, platform::RenameMode::kExchange);
          exchanged_ = false;
        });
        return {};
      }
      if (!unsupported(swapped.error().code)) return placing_failure(swapped.error());
      // The backup holds the old database already: its name in place can go.
      if (auto removed = fs_.remove_file(db_); !removed) return placing_failure(removed.error());
      undo_.push_back([this, kept] { (void)fs_.hard_link(kept, db_); });
    } else if (old) {
      if (auto moved = move(db_, kept); !moved) return moved;
    }
    return put_built_in_place();
  }

  std::expected<void, std::string> put_built_in_place() {
    auto placed = fs_.rename(built_, db_, platform::RenameMode::kNoReplace);
    if (!placed) return placing_failure(placed.error());
    undo_.push_back([this] { (void)fs_.rename(db_, built_, platform::RenameMode::kNoReplace); });
    return {};
  }

  std::expected<void, std::string> move(const std::string& from, const std::string& to) {
    auto moved = fs_.rename(from, to, platform::RenameMode::kNoReplace);
    if (!moved) return moved_failure(from, to, moved.error());
    undo_.push_back(
        [this, from, to] { (void)fs_.rename(to, from, platform::RenameMode::kNoReplace); });
    return {};
  }

  static std::unexpected<std::string> moved_failure(const std::string& from, const std::string& to,
                                                    const platform::FsError& e) {
    return std::unexpected(fmt::format("Failed to move {} to {}: {}", from, to, fs_error_text(e)));
  }
  static std::unexpected<std::string> placing_failure(const platform::FsError& e) {
    return std::unexpected(
        fmt::format("Failed to put the new database in place: {}", fs_error_text(e)));
  }

  platform::Fs& fs_;
  const std::string hidden_;
  const std::string db_;
  const std::string built_;
  std::vector<std::function<void()>> undo_;
  bool exchanged_ = false;
};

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
                                                          const std::string& vault) {
  if (auto problem = own_folder_problem(fs, vault)) return std::unexpected(std::move(*problem));
  const std::string hidden_dir = platform::vault_hidden_dir(vault);
  const std::string db_path = platform::join_path(hidden_dir, kDbFileName);
  bool any = false;
  for (const char* suffix : kCompanions) any = any || fs.exists(db_path + suffix);
  if (!any) return {};
  const std::string backups = platform::join_path(hidden_dir, "backups");
  if (auto made = fs.create_dirs(backups); !made) {
    return std::unexpected(
        fmt::format("Failed to create {}: {}", backups, fs_error_text(made.error())));
  }
  const std::string target = backup_name(fs, backups);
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

  if (auto problem = own_folder_problem(fs, root)) return std::unexpected(std::move(*problem));
  auto own = platform::open_own_dir(fs, root, "", true);
  if (!own) return std::unexpected(std::move(own.error().text));
  (void)fs.close(own->handle);
  const std::string hidden = platform::vault_hidden_dir(root);
  const std::string db_path = vault_db_path(root);
  const std::string temp_path = platform::join_path(hidden, kTempName);
  discard_temp_db(fs, hidden);

  DbMigrationSummary summary;
  {
    auto opened = storage::open_libsql_provider(fs, temp_path, passphrase, root);
    if (!opened) {
      discard_temp_db(fs, hidden);
      return std::unexpected(opened.error().to_display());
    }
    std::optional<std::string> failed;
    auto built = (*opened)->build([&](storage::LibsqlProvider::Builder& builder) {
      Migration migration(fs, builder);
      migration.walk(root);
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

  // From here on every failure puts the vault back as it was: the old database in
  // place, the settings unchanged, the folder serving it.
  const KeptSettings settings(fs, root);
  DatabaseSwap swap(fs, hidden);
  const auto fail = [&](std::string error, bool settings_changed) {
    if (settings_changed) settings.restore();
    swap.undo();
    discard_temp_db(fs, hidden);
    return std::unexpected(std::move(error));
  };
  if (auto swapped = swap.run(); !swapped) return fail(swapped.error(), false);
  (void)fs.sync_dir(hidden);
  auto opened = storage::open_libsql_provider(fs, db_path, passphrase, root);
  if (!opened) {
    return fail("The database could not be opened: " + opened.error().to_display(), false);
  }
  if (auto installed =
          install_database(fs, storage, lock_state, db_state, root, passphrase, std::move(*opened));
      !installed) {
    return fail(installed.error(), true);
  }
  swap.finish();
  discard_temp_db(fs, hidden);
  (void)fs.sync_dir(hidden);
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

namespace {

// The folder vault in use and its existing database opened with `passphrase` (empty:
// a plain database), the open counted by `tries`; or why not.
struct ExistingDb {
  std::string root;
  std::unique_ptr<storage::LibsqlProvider> db;
};
storage::StorageResult<ExistingDb> open_existing_db(platform::Fs& fs, storage::AppStorage& storage,
                                                    PassphraseTries& tries,
                                                    const std::string& passphrase) {
  using storage::StorageError;
  auto provider = storage.current();
  if (!provider) return std::unexpected(StorageError::message(provider.error()));
  if (std::dynamic_pointer_cast<const storage::LibsqlProvider>(*provider)) {
    return std::unexpected(StorageError::message("The vault is already stored in its database"));
  }
  ExistingDb out;
  out.root = (*provider)->backend_info().location;
  provider->reset();
  if (auto problem = own_folder_problem(fs, out.root)) {
    return std::unexpected(StorageError::message(std::move(*problem)));
  }
  // Opening a missing file would make an empty vault in its place.
  if (!fs.stat(vault_db_path(out.root))) {
    return std::unexpected(StorageError::message(std::string(kDbFileMissing)));
  }
  std::optional<StorageError> failed;
  const auto outcome = tries.attempt(vault_db_path(out.root), [&] {
    std::optional<std::string> key;
    if (!passphrase.empty()) key = passphrase;
    auto opened = storage::open_libsql_provider(fs, vault_db_path(out.root), key, out.root);
    if (key) storage::wipe(*key);
    if (opened) {
      out.db = std::move(*opened);
      return PassphraseTries::Verdict::kRight;
    }
    failed = std::move(opened.error());
    return failed->kind == storage::ErrorKind::kWrongPassphrase
               ? PassphraseTries::Verdict::kWrong
               : PassphraseTries::Verdict::kUndecided;
  });
  if (outcome.verdict == PassphraseTries::Verdict::kWrong) {
    return std::unexpected(StorageError::wrong_passphrase(outcome.wrong_text()));
  }
  if (failed) {
    return std::unexpected(
        StorageError::message("The database could not be opened: " + failed->to_display()));
  }
  return out;
}

struct Wiper {
  std::string& p;
  ~Wiper() { storage::wipe(p); }
};

}  // namespace

void to_json(ipc::OrderedJson& out, const FolderNewerThanDb& found) {
  out = ipc::OrderedJson::object();
  out["changed"] = found.changed;
  out["missing"] = found.missing;
}

storage::StorageResult<FolderNewerThanDb> compare_existing_db(platform::Fs& fs,
                                                              storage::AppStorage& storage,
                                                              PassphraseTries& tries,
                                                              std::string passphrase) {
  Wiper wiper{passphrase};
  auto existing = open_existing_db(fs, storage, tries, passphrase);
  if (!existing) return std::unexpected(std::move(existing.error()));
  FolderNewerThanDb out;
  auto compared = folder_newer_than(
      fs, existing->root, *existing->db, [&](const FolderFile& file, bool missing) {
        (missing ? out.missing : out.changed).push_back(relative_to(existing->root, file.path));
      });
  if (!compared) return std::unexpected(std::move(compared.error()));
  std::sort(out.changed.begin(), out.changed.end());
  std::sort(out.missing.begin(), out.missing.end());
  return out;
}

storage::StorageResult<void> use_existing_db(platform::Fs& fs, storage::AppStorage& storage,
                                             storage::LockStateManager& lock_state,
                                             storage::DbState& db_state, PassphraseTries& tries,
                                             std::string passphrase, bool bring_in) {
  Wiper wiper{passphrase};
  auto existing = open_existing_db(fs, storage, tries, passphrase);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (bring_in) {
    if (auto brought = bring_into_database(fs, existing->root, *existing->db); !brought) {
      return std::unexpected(storage::StorageError::message(brought.error()));
    }
  }
  std::optional<std::string> key;
  if (!passphrase.empty()) key = passphrase;
  auto installed = install_database(fs, storage, lock_state, db_state, existing->root, key,
                                    std::move(existing->db));
  if (key) storage::wipe(*key);
  if (!installed) return std::unexpected(storage::StorageError::message(installed.error()));
  return {};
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
  // Plain files are not encrypted.
  auto set = set_vault_settings_keys(
      fs, vault, {{"storageBackend", "filesystem"}, {"encryptionEnabled", false}});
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
