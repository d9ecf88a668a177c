/*
 * Keeps a vault's folder tree and file contents in one SQL database and opens that database in the
 * order its setup needs. A caller's path is turned into a vault path, split into names and walked
 * row by row through `files`, and the bytes sit apart in `file_content` under the same row id.
 * Public methods check their path first, then run a body on the shared connection through
 * with_connection or with_writer. Single writes open a transaction inside that body, and an early
 * return drops it uncommitted. A bulk import instead parks its transaction in the provider between
 * begin_bulk_import and finish or abort, and while it is open writers on other threads wait.
 */
#include "storage/libsql_provider.h"

#include <fmt/format.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <variant>

#include "platform/utf8.h"
#include "storage/database.h"
#include "storage/fs_path.h"
#include "storage/libsql_internal.h"
#include "storage/migration.h"

namespace quillory::storage {

using libsql::database_error;
using libsql::Parent;
using libsql::Row;

namespace libsql {

// Children of the root have a NULL parent_id, and in SQL `parent_id = NULL` matches no row, so the
// root needs a statement of its own with IS NULL.
SqlResult<std::optional<Row>> find_child(const Connection& conn, Parent parent,
                                         std::string_view name) {
  auto stmt =
      parent ? conn.prepare("SELECT id, kind FROM files WHERE parent_id = ?1 AND name = ?2")
             : conn.prepare("SELECT id, kind FROM files WHERE parent_id IS NULL AND name = ?2");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // The root's statement has no ?1, yet the name keeps number 2 in both, so the bind below serves
  // either one.
  if (parent) stmt->bind_int64(1, *parent);
  stmt->bind_text(2, name);
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<Row>();
  // The row's parent is the one asked for, not read back. Any kind other than "dir" counts as not
  // a folder.
  return Row{stmt->column_int64(0), stmt->column_text(1) == "dir", parent};
}

// Walks down one name at a time, each row's id being the parent for the next lookup. For {"a",
// "b"} it finds "a" below the root, say as row 3, then "b" with parent 3. The first missing name
// ends the walk as absent, and so does an empty list, which means the root: callers that accept
// the root must tell the two apart themselves.
SqlResult<std::optional<Row>> resolve(const Connection& conn,
                                      const std::vector<std::string>& parts) {
  std::optional<Row> row;
  Parent parent;
  for (const std::string& part : parts) {
    auto child = find_child(conn, parent, part);
    if (!child) return std::unexpected(std::move(child.error()));
    if (!*child) return std::optional<Row>();
    row = *child;
    parent = row->id;
  }
  return row;
}

// The failure stays a bare SqlResult, so the caller chooses the StorageError it turns into.
SqlResult<void> run_with_id(const Connection& conn, std::string_view sql, int64_t id) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, id);
  return stmt->run();
}

// A file on the way is refused: it would give a file children that no listing
// shows.
StorageResult<Parent> ensure_dirs(const Connection& conn, std::span<const std::string> parts,
                                  std::string_view caller_path) {
  // An absent parent is the root, so an empty list answers the root without touching the database.
  // With {"a", "b", "c"} and only "a" there as row 3, "b" is inserted below 3 and "c" below the
  // new id of "b". Nothing is undone here when a later name fails: the caller has to hold a
  // transaction, or the folders made so far would stay.
  Parent parent;
  for (const std::string& part : parts) {
    auto child = find_child(conn, parent, part);
    if (!child) return std::unexpected(database_error(std::move(child.error())));
    if (*child) {
      if (!(*child)->is_dir) {
        return std::unexpected(
            StorageError::invalid_path(std::string(caller_path), "'" + part + "' is a file"));
      }
      parent = (*child)->id;
      continue;
    }
    // Once one folder had to be made, the names after it are missing too, since a new row has no
    // children yet. The lookup still runs for them and simply finds nothing.
    auto made = insert_dir(conn, parent, part);
    if (!made) return std::unexpected(std::move(made.error()));
    parent = *made;
  }
  return parent;
}

StorageResult<int64_t> insert_dir(const Connection& conn, Parent parent, std::string_view name) {
  auto insert =
      conn.prepare("INSERT INTO files (parent_id, kind, name, size) VALUES (?1, 'dir', ?2, 0)");
  if (!insert) return std::unexpected(database_error(std::move(insert.error())));
  // Left unbound, ?1 is NULL, which is how a child of the root is stored. find_child relies on
  // that with its IS NULL statement.
  if (parent) insert->bind_int64(1, *parent);
  insert->bind_text(2, name);
  auto done = insert->run();
  if (!done) return std::unexpected(database_error(std::move(done.error())));
  // The id belongs to the connection's latest insert, so it has to be read before another one
  // runs. The caller keeps the connection for itself meanwhile.
  return conn.last_insert_rowid();
}

// Writes the `files` row alone. Until a `file_content` row with the same id follows, reading the
// file answers "Not found", so both belong in one transaction.
StorageResult<int64_t> insert_file(const Connection& conn, Parent parent, std::string_view name,
                                   std::string_view mime, int64_t size) {
  auto insert = conn.prepare(
      "INSERT INTO files (parent_id, kind, name, mime_type, size) VALUES (?1, 'file', ?2, ?3, ?4)");
  if (!insert) return std::unexpected(database_error(std::move(insert.error())));
  if (parent) insert->bind_int64(1, *parent);
  insert->bind_text(2, name);
  insert->bind_text(3, mime);
  insert->bind_int64(4, size);
  auto done = insert->run();
  if (!done) return std::unexpected(database_error(std::move(done.error())));
  return conn.last_insert_rowid();
}

// The root has no row and is therefore "Not found" here as well. list_directory handles it before
// calling.
StorageResult<Row> resolve_existing(const Connection& conn, const std::vector<std::string>& parts,
                                    std::string_view caller_path) {
  auto row = resolve(conn, parts);
  if (!row) return std::unexpected(database_error(std::move(row.error())));
  if (!*row) return std::unexpected(StorageError::not_found(std::string(caller_path)));
  return **row;
}

// The folders are made before the name is looked up, so a refusal because of a folder called
// `name` can come after new rows were inserted. The caller's transaction has to take those back.
StorageResult<FileSlot> file_slot(const Connection& conn, std::span<const std::string> parent_parts,
                                  std::string_view name, std::string_view caller_path) {
  auto parent = ensure_dirs(conn, parent_parts, caller_path);
  if (!parent) return std::unexpected(std::move(parent.error()));
  auto existing = find_child(conn, *parent, name);
  if (!existing) return std::unexpected(database_error(std::move(existing.error())));
  // Without an id the caller inserts a new row below the parent; with one it rewrites that row in
  // place, so the id stays the same for whatever refers to it.
  if (!*existing) return FileSlot{*parent, std::nullopt};
  if ((*existing)->is_dir) {
    return std::unexpected(StorageError::invalid_path(std::string(caller_path), "is a folder"));
  }
  return FileSlot{*parent, (*existing)->id};
}

}  // namespace libsql

namespace {

// The stored bytes of the file row `id`; a row without content is "Not found"
// under the caller's path text, one of more than `limit` bytes kTooLarge, unread.
StorageResult<std::vector<uint8_t>> read_row_content(const Connection& conn, int64_t id,
                                                     std::string_view caller_path,
                                                     uint64_t limit = kTextLimitBytes) {
  // The length comes from the row's header: a larger value is never loaded.
  auto stmt = conn.prepare(
      "SELECT length(data), CASE WHEN length(data) <= ?2 THEN data END FROM file_content"
      " WHERE file_id = ?1");
  if (!stmt) return std::unexpected(database_error(std::move(stmt.error())));
  stmt->bind_int64(1, id);
  // The limit is cut to what a signed 64-bit value holds. UINT64_MAX, which stored_content passes
  // for no limit, would otherwise be bound as -1, and `length(data) <= -1` would hold back the
  // bytes of every row.
  stmt->bind_int64(2, static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
  auto found = stmt->step();
  if (!found) return std::unexpected(database_error(std::move(found.error())));
  if (!*found) return std::unexpected(StorageError::not_found(std::string(caller_path)));
  // A negative length would wrap to a huge unsigned number in the cast, so it is raised to 0
  // first.
  const auto size = static_cast<uint64_t>(std::max<int64_t>(stmt->column_int64(0), 0));
  // This has to come before the blob is read: over the limit the second column is NULL. With a
  // limit of 10 and 12 stored bytes, column 0 says 12 and column 1 holds nothing, which would
  // otherwise pass for an empty file.
  if (size > limit) return std::unexpected(StorageError::too_large(caller_path, size, limit));
  return stmt->column_blob(1);
}

// The stored bytes of the file row at `parts`; folders and missing rows are
// "Not found" under the caller's path text.
StorageResult<std::vector<uint8_t>> read_content(const Connection& conn,
                                                 const std::vector<std::string>& parts,
                                                 std::string_view caller_path,
                                                 uint64_t limit = kTextLimitBytes) {
  // `parts` may lead to a folder, which has a row but no bytes to give. It gets the same answer as
  // a missing entry.
  auto row = libsql::resolve_existing(conn, parts, caller_path);
  if (!row) return std::unexpected(std::move(row.error()));
  if (row->is_dir) return std::unexpected(StorageError::not_found(std::string(caller_path)));
  return read_row_content(conn, row->id, caller_path, limit);
}

// A negative stored size becomes 0 instead of wrapping in the unsigned field. A kind that is
// neither "dir" nor "file" leaves both flags false.
FileEntry entry_of(std::string file_path, std::string name, std::string_view kind, int64_t size) {
  FileEntry entry;
  entry.file_path = std::move(file_path);
  entry.file_name = std::move(name);
  entry.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  entry.is_dir = kind == "dir";
  entry.is_file = kind == "file";
  return entry;
}

// A view of the same memory, not a copy, so `text` has to outlive the span.
std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Runs `sql` with ?1 bound to the row `id` and ?2 to `value`, when one is given.
StorageResult<void> run_for_row(
    const Connection& conn, const char* sql, int64_t id,
    std::variant<std::monostate, int64_t, std::string_view> value = {}) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(database_error(std::move(stmt.error())));
  stmt->bind_int64(1, id);
  // At most one of these two matches. Without a value ?2 stays unbound, as statements that have ?1
  // alone need.
  if (const auto* number = std::get_if<int64_t>(&value)) stmt->bind_int64(2, *number);
  if (const auto* text = std::get_if<std::string_view>(&value)) stmt->bind_text(2, *text);
  auto done = stmt->run();
  if (!done) return std::unexpected(database_error(std::move(done.error())));
  return {};
}

}  // namespace

// `paths_` is built from the member `vault_root_`, because the parameter has been moved from by
// then. Members are initialized in the order the class declares them, so `vault_root_` has to stay
// declared ahead of `paths_`.
LibsqlProvider::LibsqlProvider(platform::Fs& fs, std::string db_path, std::string vault_root,
                               BlobStore blobs, Connection conn)
    : fs_(fs),
      db_path_(std::move(db_path)),
      vault_root_(std::move(vault_root)),
      paths_(vault_root_),
      blobs_(std::move(blobs)),
      conn_(std::move(conn)) {}

// Opens the database, then the blob store, connects, migrates, and sets the journal before a
// provider exists. A failing step ends the whole open with an error, apart from the synchronous
// setting at the end, and no half-prepared provider is handed out.
StorageResult<std::unique_ptr<LibsqlProvider>> open_libsql_provider(
    platform::Fs& fs, std::string db_path, std::optional<std::string> passphrase,
    std::string vault_root) {
  const auto fail = [](std::string text) { return std::unexpected(StorageError::message(text)); };
  // The passphrase is checked before the blob store derives a key from it, so
  // a refused one leaves no salt file behind.
  std::optional<std::string> blob_passphrase = passphrase;
  // This moves the passphrase away, which is why the blob store's copy is taken first.
  auto db = open_libsql_database(db_path, std::move(passphrase));
  if (!db) return fail(std::move(db.error()));
  // The blob store goes into the folder that holds the database file: for "/data/vault.db" that is
  // "/data".
  const std::string folder = std::filesystem::path(db_path).parent_path().string();
  auto blobs = open_blob_store(fs, folder, blob_passphrase);
  // The copy is wiped before the result is looked at, so a blob store that failed to open does not
  // skip it.
  if (blob_passphrase) sodium_memzero(blob_passphrase->data(), blob_passphrase->size());
  if (!blobs) return fail(blobs.error().to_display());
  bool wrong_key = false;
  // `connect` reports a key that does not fit through the flag. That case keeps an error kind of
  // its own, so a caller can tell it from other connection failures, which become plain messages.
  auto conn = db->connect(&wrong_key);
  if (!conn) {
    std::string text = "DB connect failed: " + conn.error();
    if (wrong_key) return std::unexpected(StorageError::wrong_passphrase(std::move(text)));
    return fail(std::move(text));
  }
  // Migrations run before the switch to write-ahead logging, so a new file is
  // still a single file when its backup copy is taken.
  auto migrated = run_migrations(fs, *conn, db_path);
  if (!migrated) return fail(std::move(migrated.error()));
  auto wal = conn->prepare("PRAGMA journal_mode=WAL");
  if (!wal) return fail("WAL pragma failed: " + wal.error());
  auto switched = wal->run();
  if (!switched) return fail("WAL pragma failed: " + switched.error());
  // Unlike write-ahead logging, which the database file remembers, this setting lasts for the
  // connection only and has to be made at every open. In WAL mode FULL syncs the log at each
  // commit, so a committed write outlasts a power loss. A failure is merely logged, since the
  // vault works without it.
  auto synchronous = conn->exec("PRAGMA synchronous=FULL");
  if (!synchronous) {
    spdlog::warn("[libsql] PRAGMA synchronous=FULL failed: {}", synchronous.error());
  }
  // `db_path` is moved only now because the steps above still read it.
  return std::unique_ptr<LibsqlProvider>(new LibsqlProvider(
      fs, std::move(db_path), std::move(vault_root), std::move(*blobs), std::move(*conn)));
}

LibsqlProvider::~LibsqlProvider() = default;

// The conversion used for paths about to be changed: on top of to_vault_path it refuses protected
// entries and passes their reason on. Reading methods call to_vault_path directly and so still
// reach those entries.
StorageResult<std::string> LibsqlProvider::changeable_vault_path(std::string_view path) const {
  auto vault_path = paths_.to_vault_path(path);
  if (!vault_path) return vault_path;
  if (auto reason = protected_entry_reason(*vault_path)) {
    return std::unexpected(StorageError::invalid_path(std::string(path), std::move(*reason)));
  }
  return vault_path;
}

// Reads by row id, with no path to resolve and no size limit, so the whole value is loaded into
// memory. "row 7" stands in for the caller's path in an error about row 7.
StorageResult<std::vector<uint8_t>> LibsqlProvider::stored_content(int64_t id) const {
  return with_connection<std::vector<uint8_t>>([&](const Connection& conn) {
    return read_row_content(conn, id, fmt::format("row {}", id), UINT64_MAX);
  });
}

// The location is the vault root callers use in their paths, not the database file.
StorageInfo LibsqlProvider::backend_info() const {
  return StorageInfo{.name = "libsql",
                     .supports_encryption = true,
                     .supports_sync = false,
                     .supports_search_index = true,
                     .location = vault_root_};
}

// TRUNCATE copies the write-ahead log into the database file and then cuts the log to zero length.
// It goes through with_connection and so does not wait for another thread's bulk import to end.
StorageResult<void> LibsqlProvider::checkpoint() const {
  return with_connection<void>([](const Connection& conn) -> StorageResult<void> {
    // The vault's own database only: once the connection has held a temporary
    // table, a checkpoint of every database can fail with "database table is locked".
    auto stmt = conn.prepare("PRAGMA main.wal_checkpoint(TRUNCATE)");
    if (!stmt) return std::unexpected(database_error(std::move(stmt.error())));
    auto ran = stmt->run();
    if (!ran) return std::unexpected(database_error(std::move(ran.error())));
    return {};
  });
}

// The outcome is dropped without a log line; checkpoint_wal is the variant that reports a failure.
void LibsqlProvider::flush() const { (void)checkpoint(); }

void LibsqlProvider::checkpoint_wal() const {
  auto done = checkpoint();
  // A poisoned connection is left alone: that is not a failed checkpoint.
  if (!done && done.error().kind == ErrorKind::kDatabase) {
    spdlog::warn("[libsql] wal_checkpoint(TRUNCATE) failed: {}", done.error().text);
  }
}

// read_content's default limit applies: a file over kTextLimitBytes is refused as too large and
// has to go through read_chunks. The path is converted before the connection is taken, so a bad
// one fails without waiting.
StorageResult<std::vector<uint8_t>> LibsqlProvider::read_bytes(std::string_view path) const {
  auto vault_path = paths_.to_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  const auto parts = vault_path_parts(*vault_path);
  return with_connection<std::vector<uint8_t>>(
      [&](const Connection& conn) { return read_content(conn, parts, path); });
}

StorageResult<void> LibsqlProvider::read_chunks(
    std::string_view path, size_t chunk,
    const std::function<bool(std::span<const uint8_t>)>& sink) const {
  auto vault_path = paths_.to_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  const auto parts = vault_path_parts(*vault_path);
  // The row's value is read a piece at a time, never whole, and the connection is
  // held for one piece only: other calls go on between the pieces while `sink`
  // works. A value that changes size on the way fails the read.
  struct Row {
    int64_t id = 0;
    uint64_t size = 0;
  };
  // Takes out of the lock just the id and the size, which the later pieces are checked against.
  // This local Row hides libsql::Row inside the method.
  auto row = with_connection<Row>([&](const Connection& conn) -> StorageResult<Row> {
    auto found = libsql::resolve_existing(conn, parts, path);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->is_dir) return std::unexpected(StorageError::not_found(std::string(path)));
    auto stmt = conn.prepare("SELECT length(data) FROM file_content WHERE file_id = ?1");
    if (!stmt) return std::unexpected(database_error(std::move(stmt.error())));
    stmt->bind_int64(1, found->id);
    auto has = stmt->step();
    if (!has) return std::unexpected(database_error(std::move(has.error())));
    if (!*has) return std::unexpected(StorageError::not_found(std::string(path)));
    return Row{found->id, static_cast<uint64_t>(std::max<int64_t>(stmt->column_int64(0), 0))};
  });
  if (!row) return std::unexpected(std::move(row.error()));
  // One buffer serves all pieces and is no larger than the file, so a small file does not cost a
  // full chunk.
  std::vector<uint8_t> piece(std::min<uint64_t>(chunk, row->size));
  // A file of 10 bytes with a chunk of 4 gives pieces of 4, 4 and 2 at offsets 0, 4 and 8. An
  // empty file skips the loop, so `sink` is not called and the read succeeds.
  for (uint64_t offset = 0; offset < row->size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, row->size - offset));
    auto read = with_connection<void>([&](const Connection& conn) -> StorageResult<void> {
      // The value is opened anew for each piece, because the connection is given up in between and
      // the row may be rewritten or deleted meanwhile. The last argument asks for reading;
      // store_streamed_file passes true to write.
      auto value = BlobValue::open(conn, "file_content", "data", row->id, false);
      if (!value) return std::unexpected(database_error(std::move(value.error())));
      if (value->size() != row->size) {
        return std::unexpected(
            StorageError::message(fmt::format("{} changed while it was read", std::string(path))));
      }
      auto done = value->read(offset, std::span(piece.data(), n));
      if (!done) return std::unexpected(database_error(std::move(done.error())));
      return {};
    });
    if (!read) return read;
    offset += n;
    // Only the first n bytes are handed over, as the last piece may leave older bytes at the
    // buffer's end. A false from `sink` stops the reading early and still counts as success.
    if (!sink(std::span<const uint8_t>(piece.data(), n))) break;
  }
  return {};
}

StorageResult<std::string> LibsqlProvider::read_text(std::string_view path) const {
  auto bytes = read_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  // Bytes that are not valid UTF-8 fail the whole read, where file_info would just leave the text
  // out.
  if (auto fault = platform::utf8_error(text)) {
    return std::unexpected(StorageError::message(std::move(*fault)));
  }
  return text;
}

// A missing entry, a folder and the root all answer false. An error means the path was not
// accepted or the database failed.
StorageResult<bool> LibsqlProvider::is_file(std::string_view path) const {
  auto vault_path = paths_.to_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  const auto parts = vault_path_parts(*vault_path);
  return with_connection<bool>([&](const Connection& conn) -> StorageResult<bool> {
    auto row = libsql::resolve(conn, parts);
    if (!row) return std::unexpected(database_error(std::move(row.error())));
    return *row && !(*row)->is_dir;
  });
}

StorageResult<DirListing> LibsqlProvider::list_directory(std::string_view path) const {
  auto vault_path = paths_.to_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  const auto parts = vault_path_parts(*vault_path);
  return with_connection<DirListing>([&](const Connection& conn) -> StorageResult<DirListing> {
    Parent folder;
    // The root has no row to resolve, so `folder` stays absent for it and picks the IS NULL
    // statement below.
    if (!parts.empty()) {
      auto row = libsql::resolve_existing(conn, parts, path);
      if (!row) return std::unexpected(std::move(row.error()));
      folder = row->id;
    }
    auto stmt = folder ? conn.prepare("SELECT name, kind, size FROM files WHERE parent_id = ?1")
                       : conn.prepare("SELECT name, kind, size FROM files WHERE parent_id IS NULL");
    if (!stmt) return std::unexpected(database_error(std::move(stmt.error())));
    if (folder) stmt->bind_int64(1, *folder);
    // Every child's path is the folder's own path and its name: no per-row
    // path query is needed.
    const std::string prefix = parts.empty() ? std::string("/") : *vault_path + "/";
    // The prefix above treats the root apart because adding "/" to "/" would give "//name". The
    // statement has no ORDER BY, so the entries come in no promised order.
    DirListing listing;
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(database_error(std::move(more.error())));
      if (!*more) break;
      std::string name = stmt->column_text(0);
      // The images folder is hidden at the root alone; a folder of that name further down is
      // listed like others.
      if (parts.empty() && name == kImagesFolder) continue;
      // The path has to be built before the next statement moves `name` away.
      std::string file_path = paths_.from_vault_path(prefix + name);
      listing.files.push_back(entry_of(std::move(file_path), std::move(name), stmt->column_text(1),
                                       stmt->column_int64(2)));
    }
    return listing;
  });
}

StorageResult<FileEntry> LibsqlProvider::file_info(std::string_view path) const {
  auto vault_path = paths_.to_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  const auto parts = vault_path_parts(*vault_path);
  return with_connection<FileEntry>([&](const Connection& conn) -> StorageResult<FileEntry> {
    auto row = libsql::resolve_existing(conn, parts, path);
    if (!row) return std::unexpected(std::move(row.error()));
    // The resolved Row carries no name or size, so the entry needs a second query by id.
    auto stmt = conn.prepare("SELECT name, kind, size FROM files WHERE id = ?1");
    if (!stmt) return std::unexpected(database_error(std::move(stmt.error())));
    stmt->bind_int64(1, row->id);
    auto found = stmt->step();
    if (!found) return std::unexpected(database_error(std::move(found.error())));
    if (!*found) return std::unexpected(StorageError::not_found(std::string(path)));
    // The entry keeps the path just as the caller wrote it, while its name comes from the
    // database.
    FileEntry entry = entry_of(std::string(path), stmt->column_text(0), stmt->column_text(1),
                               stmt->column_int64(2));
    if (entry.is_file) {
      // Content is optional in the answer: a row without content, one over the text limit, or
      // bytes that are not UTF-8 leave `file_text` unset. Other errors fail the call.
      auto content = read_row_content(conn, row->id, path);
      // Too large to read whole, it is described without its text.
      if (!content && content.error().kind != ErrorKind::kNotFound &&
          content.error().kind != ErrorKind::kTooLarge) {
        return std::unexpected(std::move(content.error()));
      }
      if (content) {
        std::string text(content->begin(), content->end());
        if (platform::is_valid_utf8(text)) entry.file_text = std::move(text);
      }
    }
    return entry;
  });
}

StorageResult<void> LibsqlProvider::check_new_names(std::string_view path) const {
  // Elsewhere "\" stands for "/" so that a path in another system's form finds its
  // entry; a new name holding one would silently become a folder instead.
  if (!paths_.names_hold_backslash(path)) return {};
  return std::unexpected(
      StorageError::invalid_path(std::string(path), std::string(kBackslashNameReason)));
}

// Does the path checks for a file write before the connection is taken. "/notes/day.md" becomes
// the parents {"notes"} and the name "day.md". The path has to name something below the root,
// since back() needs at least one part.
StorageResult<LibsqlProvider::FileTarget> LibsqlProvider::file_target(std::string_view path,
                                                                      bool is_text) const {
  QUILLORY_TRY(check_new_names(path));
  auto vault_path = changeable_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  FileTarget target;
  target.parent_parts = vault_path_parts(*vault_path);
  target.name = std::move(target.parent_parts.back());
  target.parent_parts.pop_back();
  // A text write gets "text/plain" whatever its name says; other content is typed by its name. The
  // type matters when the file is new, as a rewrite keeps the stored one.
  target.mime = is_text ? std::string_view("text/plain") : mime_type_for_path(target.name);
  return target;
}

StorageResult<std::optional<std::vector<std::string>>> LibsqlProvider::dir_target(
    std::string_view path) const {
  auto vault_path = paths_.to_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  // The root exists: asking for it changes nothing.
  if (*vault_path == "/") return std::nullopt;
  // The root has been answered above, so the checks for new names and protected entries see only
  // folders below it.
  QUILLORY_TRY(check_new_names(path));
  vault_path = changeable_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  return vault_path_parts(*vault_path);
}

// Touches the `files` row and the `file_content` row in separate statements and opens no
// transaction. The caller's has to cover both, or a failure in between would leave a size that
// does not fit the bytes.
StorageResult<void> LibsqlProvider::store_file(const Connection& conn, const FileTarget& target,
                                               std::span<const uint8_t> content,
                                               std::string_view caller_path) {
  auto slot = libsql::file_slot(conn, target.parent_parts, target.name, caller_path);
  if (!slot) return std::unexpected(std::move(slot.error()));
  int64_t id = 0;
  if (slot->id) {
    id = *slot->id;
    // A rewrite keeps the name and the content type chosen when the file was
    // first stored.
    auto update =
        conn.prepare("UPDATE files SET size = ?1, updated_at = datetime('now') WHERE id = ?2");
    if (!update) return std::unexpected(database_error(std::move(update.error())));
    update->bind_int64(1, static_cast<int64_t>(content.size()));
    update->bind_int64(2, id);
    auto done = update->run();
    if (!done) return std::unexpected(database_error(std::move(done.error())));
  } else {
    auto inserted = libsql::insert_file(conn, slot->parent, target.name, target.mime,
                                        static_cast<int64_t>(content.size()));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    id = *inserted;
  }
  // Runs last because it needs the row's id. REPLACE serves both cases: a new file gets its
  // content row, a rewritten one has its old bytes exchanged.
  auto store = conn.prepare("INSERT OR REPLACE INTO file_content (file_id, data) VALUES (?1, ?2)");
  if (!store) return std::unexpected(database_error(std::move(store.error())));
  store->bind_int64(1, id);
  store->bind_blob(2, content);
  auto stored = store->run();
  if (!stored) return std::unexpected(database_error(std::move(stored.error())));
  return {};
}

// Stores a file without holding it in memory: the `files` row gets a blank type, a value of the
// final size is reserved, the pieces are written into it, and then the type and the index entry
// are set. A failure can leave a partly filled value, so this must run inside the caller's
// transaction.
StorageResult<int64_t> LibsqlProvider::store_streamed_file(const Connection& conn,
                                                           const FileTarget& target, uint64_t size,
                                                           const PieceSource& source,
                                                           std::string_view caller_path) {
  auto slot = libsql::file_slot(conn, target.parent_parts, target.name, caller_path);
  if (!slot) return std::unexpected(std::move(slot.error()));
  // Without a text's content type while the value goes in, the index's trigger leaves
  // it alone: it would take the whole text into memory. The type comes back after.
  std::string mime(target.mime);
  int64_t id = 0;
  if (slot->id) {
    id = *slot->id;
    // A rewrite keeps the content type chosen when the file was first stored.
    auto kept = conn.prepare("SELECT coalesce(mime_type, '') FROM files WHERE id = ?1");
    // The type has to be read before the UPDATE below blanks it. A NULL type is read as '' here
    // and turned back to NULL by nullif at the end.
    if (!kept) return std::unexpected(database_error(std::move(kept.error())));
    kept->bind_int64(1, id);
    auto row = kept->step();
    if (!row) return std::unexpected(database_error(std::move(row.error())));
    if (*row) mime = kept->column_text(0);
    QUILLORY_TRY(run_for_row(conn,
                             "UPDATE files SET size = ?2, mime_type = '', updated_at = "
                             "datetime('now') WHERE id = ?1",
                             id, static_cast<int64_t>(size)));
  } else {
    auto inserted =
        libsql::insert_file(conn, slot->parent, target.name, "", static_cast<int64_t>(size));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    id = *inserted;
  }
  // A value opened for piecewise writing cannot change its length, so zeros of the full size are
  // stored first and then overwritten. That is why `size` must be known up front.
  QUILLORY_TRY(run_for_row(conn,
                           "INSERT OR REPLACE INTO file_content (file_id, data) VALUES (?1, "
                           "zeroblob(?2))",
                           id, static_cast<int64_t>(size)));
  uint64_t offset = 0;
  {
    auto value = BlobValue::open(conn, "file_content", "data", id, true);
    if (!value) return std::unexpected(database_error(std::move(value.error())));
    // The callback can only answer false to stop the source, so the reason is kept here. It is
    // looked at before the source's own result, which may say less about why the copy ended.
    std::optional<StorageError> failed;
    auto read = source([&](std::span<const uint8_t> piece) {
      // `offset` never passes `size`, so the subtraction cannot wrap. With a size of 10 and 8
      // bytes written, a piece of 4 is refused because only 2 fit.
      if (piece.size() > size - offset) {
        failed = StorageError::message(fmt::format("{} grew while it was copied", caller_path));
        return false;
      }
      if (auto written = value->write(offset, piece); !written) {
        failed = database_error(std::move(written.error()));
        return false;
      }
      offset += piece.size();
      return true;
    });
    if (failed) return std::unexpected(std::move(*failed));
    if (!read) return std::unexpected(std::move(read.error()));
  }
  // Too many bytes were refused in the callback, so a difference here means the source ended early
  // and the rest of the value is still zeros.
  if (offset != size) {
    return std::unexpected(
        StorageError::message(fmt::format("{} shrank while it was copied", caller_path)));
  }
  QUILLORY_TRY(
      run_for_row(conn, "UPDATE files SET mime_type = nullif(?2, '') WHERE id = ?1", id, mime));
  // The index holds the name alone, whatever it held for an earlier text.
  QUILLORY_TRY(run_for_row(conn, "DELETE FROM files_fts WHERE rowid = ?1", id));
  // The entry is deleted and inserted again under the file's row id, with an empty body. The file
  // can thus be found by its name, but not by its text.
  QUILLORY_TRY(run_for_row(conn, "INSERT INTO files_fts (rowid, name, body) VALUES (?1, ?2, '')",
                           id, target.name));
  return id;
}

// The whole copy is one transaction: if the source fails midway, a new file does not appear and a
// rewritten one keeps its old bytes. `source` runs while the connection is held, so a slow one
// holds up other calls for the length of the copy.
StorageResult<void> LibsqlProvider::write_streamed_entry(std::string_view path, uint64_t size,
                                                         bool is_text,
                                                         const PieceSource& source) const {
  auto target = file_target(path, is_text);
  if (!target) return std::unexpected(std::move(target.error()));
  return with_writer<void>([&](const Connection& conn) -> StorageResult<void> {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(database_error(std::move(tx.error())));
    auto stored = store_streamed_file(conn, *target, size, source, path);
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto committed = tx->commit();
    if (!committed) return std::unexpected(database_error(std::move(committed.error())));
    return {};
  });
}

StorageResult<void> LibsqlProvider::write_file_entry(std::string_view path,
                                                     std::span<const uint8_t> content,
                                                     bool is_text) const {
  auto target = file_target(path, is_text);
  if (!target) return std::unexpected(std::move(target.error()));
  return with_writer<void>([&](const Connection& conn) -> StorageResult<void> {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(database_error(std::move(tx.error())));
    // Missing parent folders are made inside this same transaction, so a write that fails leaves
    // no empty folders behind.
    QUILLORY_TRY(store_file(conn, *target, content, path));
    auto committed = tx->commit();
    if (!committed) return std::unexpected(database_error(std::move(committed.error())));
    return {};
  });
}

StorageResult<bool> LibsqlProvider::write_text(std::string_view path, std::string_view text) const {
  QUILLORY_TRY(write_file_entry(path, as_bytes(text), true));
  return true;
}

StorageResult<bool> LibsqlProvider::write_bytes(std::string_view path,
                                                std::span<const uint8_t> bytes) const {
  QUILLORY_TRY(write_file_entry(path, bytes, false));
  return true;
}

// Folders already there are accepted, so repeating the call succeeds and changes nothing. The root
// is answered without a transaction.
StorageResult<bool> LibsqlProvider::create_dir_all(std::string_view path) const {
  auto parts = dir_target(path);
  if (!parts) return std::unexpected(std::move(parts.error()));
  if (!*parts) return true;
  return with_writer<bool>([&](const Connection& conn) -> StorageResult<bool> {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(database_error(std::move(tx.error())));
    auto made = libsql::ensure_dirs(conn, **parts, path);
    if (!made) return std::unexpected(std::move(made.error()));
    auto committed = tx->commit();
    if (!committed) return std::unexpected(database_error(std::move(committed.error())));
    return true;
  });
}

// Makes the target folder and leaves its transaction open for the writes that follow.
// finish_bulk_import or abort_bulk_import must be called on the same thread, as writers on other
// threads wait until then.
StorageResult<std::string> LibsqlProvider::begin_bulk_import(std::string_view target) const {
  auto parts = dir_target(target);
  if (!parts) return std::unexpected(std::move(parts.error()));
  // The root cannot be the target of an import, as it is there already. A deeper folder that
  // exists is accepted by ensure_dirs.
  if (!*parts) return std::unexpected(StorageError::already_exists(std::string(target)));
  auto begun = with_writer<void>([&](const Connection& conn) -> StorageResult<void> {
    // with_writer has waited for imports of other threads, so one still open here belongs to the
    // calling thread.
    if (bulk_thread_) {
      return std::unexpected(StorageError::message("An import is running on this thread already"));
    }
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(database_error(std::move(tx.error())));
    auto made = libsql::ensure_dirs(conn, **parts, target);
    if (!made) return std::unexpected(std::move(made.error()));
    // Moved into the provider, the transaction outlives this call. The folders made above belong
    // to it, so an abort removes them too. Only after this step does the thread id mark the import
    // as open.
    bulk_tx_.emplace(std::move(*tx));
    bulk_thread_ = std::this_thread::get_id();
    return {};
  });
  if (!begun) return std::unexpected(std::move(begun.error()));
  return std::string(target);
}

StorageResult<void> LibsqlProvider::end_bulk_import(bool commit) const {
  return with_connection<void>([&](const Connection&) -> StorageResult<void> {
    // With no import open, or one that belongs to another thread, this does nothing and answers
    // success. An extra abort after a finish therefore does no harm.
    if (!bulk_thread_ || *bulk_thread_ != std::this_thread::get_id()) return {};
    // Starts out as success, so an abort, which skips the commit, reports no error.
    SqlResult<void> committed;
    if (commit) committed = bulk_tx_->commit();
    // Destroying the transaction rolls back whatever was not committed.
    bulk_tx_.reset();
    bulk_thread_.reset();
    // Waiting writers are woken once the thread id is cleared, and before a failed commit is
    // reported. Returning earlier would leave them waiting for an import that has ended.
    bulk_ended_.notify_all();
    if (!committed) return std::unexpected(database_error(std::move(committed.error())));
    return {};
  });
}

StorageResult<void> LibsqlProvider::finish_bulk_import() const { return end_bulk_import(true); }

// The path is not needed: the rollback takes back the import's rows as a whole, whatever had been
// written.
StorageResult<void> LibsqlProvider::abort_bulk_import(std::string_view /*written*/) const {
  return end_bulk_import(false);
}

}  // namespace quillory::storage
