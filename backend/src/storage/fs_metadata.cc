/*
 * Stores descriptions and summaries in an SQLite table, one row for each vault-relative key, and
 * keeps the rows in step with moves on disk. Public calls turn paths into keys, take the mutex and
 * go through open_once(), which opens the database at first need, imports a legacy file and
 * completes moves noted earlier. The helpers above the class work on a bare connection and take no
 * lock, so the opening can use them while the mutex is held. A move on disk runs as note_move(),
 * the disk rename, rename(), then forget_move(); a note still there at the next opening is settled
 * from what the disk shows.
 */
#include "storage/fs_metadata.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>

#include "platform/app_folders.h"
#include "platform/fs.h"
#include "platform/own_folder.h"
#include "platform/utf8.h"
#include "storage/database.h"
#include "storage/fs_path.h"
#include "storage/legacy_meta_file.h"
#include "storage/migration.h"

namespace quillory::storage {
namespace {

using Fail = std::unexpected<std::string>;

// The column order here is the one get() reads by index: 0 description, 1 summary, 2 created_at, 3
// updated_at.
constexpr const char* kSelect =
    "SELECT description, summary, created_at, updated_at FROM item_metadata "
    "WHERE file_path = ?1";
// excluded holds the row that was to be inserted, so a NULL parameter falls back to the stored
// column. It follows that this statement cannot set a column back to NULL.
constexpr const char* kUpsert =
    "INSERT INTO item_metadata (file_path, description, summary) VALUES (?1, ?2, ?3)\n"
    "                 ON CONFLICT(file_path) DO UPDATE SET\n"
    "                   description = COALESCE(excluded.description, description),\n"
    "                   summary     = COALESCE(excluded.summary, summary)";
constexpr const char* kDelete = "DELETE FROM item_metadata WHERE file_path = ?1";
// Keys below "k" are exactly those in ["k/", "k0"): "0" is the byte after "/",
// and the column compares bytes (BINARY), so letter case counts and "k2" or
// "kx" never match. The range also lets the unique index answer.
constexpr const char* kDeleteTree =
    "DELETE FROM item_metadata WHERE file_path = ?1 OR (file_path >= ?2 AND file_path < ?3)";
constexpr const char* kDeleteAll = "DELETE FROM item_metadata WHERE file_path IS NOT NULL";
// The new key is ?1 and the old one ?2; rename_keys() binds in that order.
constexpr const char* kRenameOne = "UPDATE item_metadata SET file_path = ?1 WHERE file_path = ?2";
// Cuts on bytes (a BLOB substr) so that the cut never depends on how SQLite
// counts the characters of the key.
constexpr const char* kRenameTree =
    "UPDATE item_metadata SET file_path = ?1 || CAST(substr(CAST(file_path AS BLOB), ?2) AS TEXT) "
    "WHERE file_path >= ?3 AND file_path < ?4";
constexpr const char* kCount = "SELECT COUNT(*) FROM item_metadata";
// Stops at the first row found, where a COUNT would visit the whole table.
constexpr const char* kAnyRow = "SELECT 1 FROM item_metadata LIMIT 1";
constexpr const char* kAnyRowAt =
    "SELECT 1 FROM item_metadata WHERE file_path = ?1 OR (file_path >= ?2 AND file_path < ?3) "
    "LIMIT 1";
// OR IGNORE skips a key that already has a row instead of failing the import. A time missing from
// the legacy entry becomes the moment of the import.
constexpr const char* kImportRow =
    "INSERT OR IGNORE INTO item_metadata (file_path, description, summary, created_at, "
    "updated_at)\n"
    "                 VALUES (?1, ?2, ?3, COALESCE(?4, datetime('now')), "
    "COALESCE(?5, datetime('now')))";

StorageError db_error(std::string text) { return StorageError::database(std::move(text)); }

// An absent value must reach SQLite as NULL, since the COALESCE calls in kUpsert and kImportRow
// test for just that.
void bind_opt(Statement& st, int index, const std::optional<std::string>& value) {
  if (value) {
    st.bind_text(index, *value);
  } else {
    st.bind_null(index);
  }
}

std::optional<std::string> opt_column(const Statement& st, int column) {
  if (st.column_is_null(column)) return std::nullopt;
  return st.column_text(column);
}

// The end of the key range below `key`: `key` followed by "0".
std::string tree_end(std::string_view key) { return std::string(key) + "0"; }

[[nodiscard]] SqlResult<void> run_with_key(const Connection& conn, const char* sql,
                                           std::string_view key) {
  auto st = conn.prepare(sql);
  if (!st) return Fail(std::move(st.error()));
  st->bind_text(1, key);
  return st->run();
}

// The empty key needs its own statement: its range would run from "/" to "0", and keys made by
// key() never begin with "/", so nothing would match. Opens no transaction, which lets
// rename_keys() call it inside its own.
[[nodiscard]] SqlResult<void> delete_tree(const Connection& conn, std::string_view key) {
  // The vault root's key is "" and everything lies below it.
  if (key.empty()) return conn.exec(kDeleteAll);
  auto st = conn.prepare(kDeleteTree);
  if (!st) return Fail(std::move(st.error()));
  st->bind_text(1, key);
  st->bind_text(2, std::string(key) + "/");
  st->bind_text(3, tree_end(key));
  return st->run();
}

// Whether `key` or any key below it has a row.
[[nodiscard]] SqlResult<bool> has_rows(const Connection& conn, std::string_view key) {
  // kAnyRow has no parameters, so the binds below must stay under the same test on the key as this
  // choice.
  auto st = conn.prepare(key.empty() ? kAnyRow : kAnyRowAt);
  if (!st) return Fail(std::move(st.error()));
  if (!key.empty()) {
    st->bind_text(1, key);
    st->bind_text(2, std::string(key) + "/");
    st->bind_text(3, tree_end(key));
  }
  auto row = st->step();
  if (!row) return Fail(std::move(row.error()));
  return *row;
}

// The rows of `old_key` and below it moved under `new_key`, in one transaction.
[[nodiscard]] SqlResult<void> rename_keys(const Connection& conn, const std::string& old_key,
                                          const std::string& new_key) {
  const std::string old_prefix = old_key + "/";
  const std::string new_prefix = new_key + "/";
  // commit() is reached only after the clearing and both updates succeeded; each early return
  // leaves the transaction uncommitted, so rows are not left split between the two keys.
  auto tx = Transaction::begin(conn);
  if (!tx) return Fail(std::move(tx.error()));
  // Has to come before the updates: file_path is unique, so a stale row at the target would make
  // them fail.
  auto cleared = delete_tree(conn, new_key);
  if (!cleared) return cleared;
  auto one = conn.prepare(kRenameOne);
  if (!one) return Fail(std::move(one.error()));
  // No row at exactly old_key is no error. A folder may have rows only below it, and the second
  // update then does all the work.
  one->bind_text(1, new_key);
  one->bind_text(2, old_key);
  auto moved = one->run();
  if (!moved) return moved;
  auto tree = conn.prepare(kRenameTree);
  if (!tree) return Fail(std::move(tree.error()));
  tree->bind_text(1, new_prefix);
  // substr counts from 1, so the part to keep starts one past the prefix length. Moving "notes" to
  // "docs": "notes/" has 6 bytes, the cut starts at byte 7, "notes/a.md" leaves "a.md" and the key
  // becomes "docs/a.md".
  tree->bind_int64(2, static_cast<int64_t>(old_prefix.size()) + 1);
  tree->bind_text(3, old_prefix);
  tree->bind_text(4, tree_end(old_key));
  auto below = tree->run();
  if (!below) return below;
  return tx->commit();
}

// note_move() builds names from this prefix and is_move_note_name() recognises them by it; a
// change of the format must be made in both.
constexpr std::string_view kMoveNotePrefix = "metadata-move-";

// "metadata-move-", 16 hexadecimal digits and ".json": a note of note_move().
bool is_move_note_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".json";
  if (!name.starts_with(kMoveNotePrefix) || !name.ends_with(kSuffix)) return false;
  // The length cannot wrap below zero. The prefix holds no ".", so prefix and suffix cannot
  // overlap, and a name that passed both tests has at least 14 + 5 = 19 characters.
  const std::string_view digits =
      name.substr(kMoveNotePrefix.size(), name.size() - kMoveNotePrefix.size() - kSuffix.size());
  return digits.size() == 16 && std::all_of(digits.begin(), digits.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

[[nodiscard]] SqlResult<Connection> open_file_db(platform::Fs& fs, const std::string& path) {
  auto db = open_libsql_database(path, std::nullopt);
  if (!db) return Fail(std::move(db.error()));
  auto conn = db->connect();
  if (!conn) return Fail("metadata DB connect failed: " + conn.error());
  auto migrated = run_migrations(fs, *conn, path);
  if (!migrated) return Fail(std::move(migrated.error()));
  auto wal = conn->prepare("PRAGMA journal_mode=WAL");
  if (!wal) return Fail("WAL pragma failed: " + wal.error());
  // The answer row (the mode now in force) is not needed, and a failure while
  // reading it leaves the connection usable in its previous mode.
  (void)wal->run();
  return conn;
}

constexpr std::string_view kLegacyFile = "metadata.json";
constexpr std::string_view kLegacyKept = "metadata.json.bak";

// Runs only while the table is empty. The file is renamed after the last row went in, and an error
// before that point returns with the file still under its old name.
[[nodiscard]] SqlResult<void> import_legacy(const Connection& conn, const platform::OpenDir& dir,
                                            platform::Fs& fs, std::ostream& diagnostics) {
  auto count = conn.prepare(kCount);
  if (!count) return Fail("count item_metadata: " + count.error());
  auto row = count->step();
  if (!row) return Fail(std::move(row.error()));
  // A table that already holds rows was filled by an earlier import or by use:
  // the legacy file is then left where it is, unread.
  if (*row && count->column_int64(0) != 0) return {};

  auto text = platform::read_own_file(fs, dir, kLegacyFile, UINT64_MAX);
  if (!text) return Fail("read legacy json: " + text.error().text);
  // Stricter than the parse below: text that is not UTF-8 fails the whole opening and the file
  // stays in place.
  if (!platform::is_valid_utf8(*text)) {
    return Fail("read legacy json: stream did not contain valid UTF-8");
  }
  // A file that does not parse counts as one without entries: it is still set
  // aside below, so a broken file is not re-read at every start.
  auto legacy = legacy_meta_file_from_json(*text);
  if (legacy) {
    auto insert = conn.prepare(kImportRow);
    if (!insert) return Fail("import row: " + insert.error());
    for (const auto& [key, m] : legacy->entries) {
      // Times alone are no metadata worth keeping.
      if (!m.description && !m.summary) continue;
      // One prepared statement serves all entries. All five parameters are bound again in each
      // round, absent ones as NULL, so no value of the previous entry carries over.
      insert->reset();
      insert->bind_text(1, key);
      bind_opt(*insert, 2, m.description);
      bind_opt(*insert, 3, m.summary);
      bind_opt(*insert, 4, m.created_at);
      bind_opt(*insert, 5, m.updated_at);
      auto done = insert->run();
      if (!done) return Fail("import row: " + done.error());
    }
  }
  // Replaces an earlier "metadata.json.bak". A failure is only reported, because the imported rows
  // are already stored and a table with rows makes the next opening leave the file unread.
  auto moved = fs.rename_at(dir.handle, kLegacyFile, dir.handle, kLegacyKept,
                            platform::RenameMode::kReplace);
  if (!moved) {
    diagnostics << "legacy metadata.json rename failed: " << moved.error().message() << "\n";
  }
  return {};
}

constexpr std::string_view kDbFile = "metadata.db";

[[nodiscard]] SqlResult<Connection> open_persistent(const std::string& vault_root, platform::Fs& fs,
                                                    std::ostream& diagnostics) {
  auto dir = platform::open_own_dir(fs, vault_root, "", true);
  if (!dir) return Fail("mkdir meta dir: " + dir.error().text);
  // Closes the folder on every return below; it must stay open until the legacy import, which
  // reads and renames through this handle, is done.
  platform::DirCloser closer(fs, dir->handle);
  // Stands before open_file_db() because that call opens by path text and not through the folder
  // handle checked above.
  if (auto problem = platform::own_database_problem(fs, vault_root, kDbFile)) return Fail(*problem);
  auto conn = open_file_db(fs, platform::join_path(dir->path, kDbFile));
  if (!conn) return conn;
  // Looks at the entry itself without following a link. Without a legacy file the import and its
  // row count are skipped.
  if (fs.lstat_at(dir->handle, kLegacyFile)) {
    auto imported = import_legacy(*conn, *dir, fs, diagnostics);
    if (!imported) return Fail(std::move(imported.error()));
  }
  return conn;
}

}  // namespace

// The root is normalised here because key() cuts off exactly its length from a path; a trailing
// "/" or a "." in it would spoil that cut.
FsMetadataStore::FsMetadataStore(std::string vault_root, platform::Fs& fs,
                                 std::ostream& diagnostics)
    : vault_root_(normalize_path(vault_root)), fs_(fs), diagnostics_(diagnostics) {}

// Uses new because the constructor is private and std::make_unique could not call it. Does no disk
// work, so it has no failure to report.
std::unique_ptr<FsMetadataStore> FsMetadataStore::open(std::string vault_root, platform::Fs& fs,
                                                       std::ostream& diagnostics) {
  return std::unique_ptr<FsMetadataStore>(
      new FsMetadataStore(std::move(vault_root), fs, diagnostics));
}

StorageResult<void> FsMetadataStore::open_once() const {
  if (!opened_) {
    // Set before the attempt, so a failed opening is not tried again: later calls skip this block
    // and answer with the kept open_error_.
    opened_ = true;
    auto conn = open_persistent(vault_root_, fs_, diagnostics_);
    if (conn) {
      // The connection must be in conn_ first, since finish_noted_moves() works through it.
      conn_.emplace(std::move(*conn));
      finish_noted_moves();
    } else {
      // No stand-in in memory: its writes would be acknowledged and lost at exit.
      open_error_ = std::move(conn.error());
      diagnostics_ << "FsMetadataStore init failed: " << open_error_ << "\n";
    }
  }
  if (!conn_) {
    return std::unexpected(
        StorageError::message("The item metadata file could not be opened: " + open_error_));
  }
  return {};
}

// With the root "/v", "/v/notes/a.md" becomes "notes/a.md" and "/v" becomes "", while "/v2/a.md"
// is not below the root and becomes "v2/a.md". The path is not normalised here, so callers must
// pass one spelling for one item.
std::string FsMetadataStore::key(std::string_view path) const {
  std::string_view rest = path;
  if (platform::is_within(vault_root_, path)) rest.remove_prefix(vault_root_.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return std::string(rest);
}

StorageResult<std::optional<FileItemMetadata>> FsMetadataStore::get(std::string_view path) const {
  // Needs no lock, as key() reads only the constant root.
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  QUILLORY_TRY(open_once());
  auto st = conn_->prepare(kSelect);
  if (!st) return std::unexpected(db_error(std::move(st.error())));
  st->bind_text(1, k);
  auto row = st->step();
  if (!row) return std::unexpected(db_error(std::move(row.error())));
  // An item without a row is a success holding an empty optional, which callers can tell from a
  // database error.
  if (!*row) return std::optional<FileItemMetadata>();
  FileItemMetadata m;
  m.description = opt_column(*st, 0);
  m.summary = opt_column(*st, 1);
  m.created_at = opt_column(*st, 2);
  m.updated_at = opt_column(*st, 3);
  return std::optional<FileItemMetadata>(std::move(m));
}

// Only description and summary are taken from `metadata`; its created_at and updated_at are
// ignored.
StorageResult<void> FsMetadataStore::set(std::string_view path,
                                         const FileItemMetadata& metadata) const {
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  QUILLORY_TRY(open_once());
  auto st = conn_->prepare(kUpsert);
  if (!st) return std::unexpected(db_error(std::move(st.error())));
  st->bind_text(1, k);
  bind_opt(*st, 2, metadata.description);
  bind_opt(*st, 3, metadata.summary);
  auto done = st->run();
  if (!done) return std::unexpected(db_error(std::move(done.error())));
  return {};
}

// Removes just the one row and leaves those below it. A key without a row is a success too.
StorageResult<void> FsMetadataStore::remove(std::string_view path) const {
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  QUILLORY_TRY(open_once());
  auto done = run_with_key(*conn_, kDelete, k);
  if (!done) return std::unexpected(db_error(std::move(done.error())));
  return {};
}

StorageResult<void> FsMetadataStore::remove_tree(std::string_view path) const {
  const std::string k = key(path);
  std::lock_guard lock(mutex_);
  QUILLORY_TRY(open_once());
  auto done = delete_tree(*conn_, k);
  if (!done) return std::unexpected(db_error(std::move(done.error())));
  return {};
}

StorageResult<void> FsMetadataStore::rename(std::string_view from, std::string_view to) const {
  const std::string old_key = key(from);
  const std::string new_key = key(to);
  std::lock_guard lock(mutex_);
  QUILLORY_TRY(open_once());
  // Must return before rename_keys(), which first clears the target: with equal keys it would
  // delete the very rows it is to move. Placed after open_once() so that an open problem is still
  // reported.
  if (old_key == new_key) return {};
  auto moved = rename_keys(*conn_, old_key, new_key);
  if (!moved) return std::unexpected(db_error(std::move(moved.error())));
  return {};
}

std::optional<std::string> FsMetadataStore::note_move(std::string_view from,
                                                      std::string_view to) const {
  const std::string old_key = key(from);
  const std::string new_key = key(to);
  if (old_key == new_key) return std::nullopt;
  {
    // The lock covers only the query; the note is written after its release, as that needs no
    // connection.
    std::lock_guard lock(mutex_);
    if (!open_once()) return std::nullopt;
    auto rows = has_rows(*conn_, old_key);
    // Nothing to strand, or a store that cannot say: the move goes unnoted.
    if (!rows || !*rows) return std::nullopt;
  }
  std::string text;
  try {
    // Holds keys, not full paths, so path_of() resolves them against whatever root the vault has
    // when the note is read. dump() throws on text that is not UTF-8.
    text = nlohmann::json{{"from", old_key}, {"to", new_key}}.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a name that is not UTF-8 cannot be noted
  }
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Padded with zeros to 16 digits, the exact length is_move_note_name() asks for: 255 gives
  // "00000000000000ff".
  std::string note = fmt::format("{}{:016x}.json", kMoveNotePrefix, rng());
  if (!platform::write_own_file(fs_, vault_root_, note, text)) return std::nullopt;
  return note;
}

// Failures are ignored because a note left behind does no harm after a finished move: the next
// opening finds no rows at its old key and deletes it.
void FsMetadataStore::forget_move(const std::optional<std::string>& note) const {
  if (!note) return;
  auto dir = platform::open_own_dir(fs_, vault_root_, "", false);
  if (!dir) return;
  platform::DirCloser closer(fs_, dir->handle);
  (void)fs_.remove_at(dir->handle, *note, false);
}

// Undoes key() for a path below the root; the empty key gives the root itself, without a "/"
// added.
std::string FsMetadataStore::path_of(std::string_view key) const {
  return key.empty() ? vault_root_ : platform::join_path(vault_root_, key);
}

void FsMetadataStore::finish_noted_moves() const {
  auto dir = platform::open_own_dir(fs_, vault_root_, "", false);
  if (!dir) return;
  platform::DirCloser closer(fs_, dir->handle);
  auto entries = fs_.list_dir_at(dir->handle);
  if (!entries) return;
  for (const platform::DirEntry& e : *entries) {
    // The folder also holds the database and other files, so nothing but an exact note name may
    // reach the removal at the end of the loop.
    if (!is_move_note_name(e.name)) continue;
    auto text = platform::read_own_file(fs_, *dir, e.name);
    auto json = text ? platform::parse_json(*text) : std::nullopt;
    // is_object() has to be asked first, since value() throws on other JSON types. A missing
    // member yields null, fails is_string() and the malformed note is simply removed.
    if (json && json->is_object() && json->value("from", nlohmann::json()).is_string() &&
        json->value("to", nlohmann::json()).is_string()) {
      const std::string from = (*json)["from"].get<std::string>();
      const std::string to = (*json)["to"].get<std::string>();
      // Moved on disk, rows still at the old key: the run died between the two steps.
      // Any other state means the move never happened or finished.
      const bool moved = !fs_.lstat(path_of(from)) && fs_.lstat(path_of(to));
      auto rows = has_rows(*conn_, from);
      if (moved && rows && *rows) {
        // Calls rename_keys() and not rename(): the caller already holds mutex_, which is not
        // recursive, so rename() would deadlock.
        if (auto done = rename_keys(*conn_, from, to); !done) {
          diagnostics_ << "metadata move " << from << " -> " << to << " failed: " << done.error()
                       << "\n";
          continue;  // kept, to be tried again at the next opening
        }
      }
    }
    (void)fs_.remove_at(dir->handle, e.name, false);
  }
}

}  // namespace quillory::storage
