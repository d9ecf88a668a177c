// Filling a new database file in one go. A transaction per entry costs one
// synced commit each, which for a vault of many notes is nearly all of the time;
// here every entry goes into one transaction without syncs, and the file is
// synced once at the end.
//
// Inside one transaction the full-text index still saves its pending words at
// the start of every statement that writes a row through the triggers into it,
// one small index segment per note that later merges must fold together. So new
// files wait in a table of this connection's own (in memory) and reach `files`
// and `file_content` a batch at a time, two statements a batch, through the same
// triggers as a single write.
#include <fmt/format.h>

#include "platform/fs.h"
#include "storage/libsql_internal.h"

namespace quillory::storage {

using libsql::database_error;

namespace {

// A batch is stored once it holds this many bytes, if not full before.
constexpr size_t kBatchBytes = size_t{16} << 20;

// The full-text index's buffer of pending words, for a build and back to the
// library's default; the setting is kept in the index's own config table.
constexpr char kLargeIndexBuffer[] =
    "INSERT INTO files_fts(files_fts, rank) VALUES('hashsize', 33554432)";
constexpr char kDefaultIndexBuffer[] =
    "INSERT INTO files_fts(files_fts, rank) VALUES('hashsize', 1048576);"
    "DELETE FROM files_fts_config WHERE k = 'hashsize'";

StorageResult<void> run_sql(const Connection& conn, const char* sql) {
  auto ran = conn.exec(sql);
  if (!ran) return std::unexpected(database_error(std::move(ran.error())));
  return {};
}

StorageResult<void> sync_file(platform::Fs& fs, const std::string& path) {
  auto file = fs.open_read(path);
  if (!file) return std::unexpected(StorageError::io_errno(file.error().code));
  auto synced = fs.sync(*file);
  auto closed = fs.close(*file);
  if (!synced) return std::unexpected(StorageError::io_errno(synced.error().code));
  if (!closed) return std::unexpected(StorageError::io_errno(closed.error().code));
  return {};
}

std::string key_of(int64_t parent, std::string_view name) {
  return fmt::format("{}/{}", parent, name);
}

}  // namespace

StorageResult<void> LibsqlProvider::Builder::start() {
  QUILLORY_TRY(run_sql(conn_,
                       "DROP TABLE IF EXISTS temp.build_held;"
                       "CREATE TEMP TABLE build_held (seq INTEGER PRIMARY KEY, parent_id INTEGER,"
                       " name TEXT NOT NULL, mime_type TEXT, size INTEGER NOT NULL,"
                       " data BLOB NOT NULL)"));
  auto hold = conn_.prepare(
      "INSERT INTO temp.build_held (parent_id, name, mime_type, size, data)"
      " VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!hold) return std::unexpected(database_error(std::move(hold.error())));
  hold_ = std::move(*hold);
  auto rehold = conn_.prepare("UPDATE temp.build_held SET size = ?1, data = ?2 WHERE seq = ?3");
  if (!rehold) return std::unexpected(database_error(std::move(rehold.error())));
  rehold_ = std::move(*rehold);

  auto rows = conn_.prepare("SELECT id, coalesce(parent_id, 0), name, kind FROM files");
  if (!rows) return std::unexpected(database_error(std::move(rows.error())));
  for (;;) {
    auto more = rows->step();
    if (!more) return std::unexpected(database_error(std::move(more.error())));
    if (!*more) return {};
    known_[key_of(rows->column_int64(1), rows->column_text(2))] =
        Known{rows->column_int64(0), rows->column_text(3) == "dir", false};
  }
}

StorageResult<int64_t> LibsqlProvider::Builder::folder(std::span<const std::string> parts,
                                                       std::string_view caller_path) {
  int64_t parent = 0;
  for (const std::string& part : parts) {
    std::string key = key_of(parent, part);
    if (auto it = known_.find(key); it != known_.end()) {
      if (!it->second.is_dir) {
        return std::unexpected(
            StorageError::invalid_path(std::string(caller_path), "'" + part + "' is a file"));
      }
      parent = it->second.id;
      continue;
    }
    auto made = libsql::insert_dir(conn_, parent == 0 ? libsql::Parent() : parent, part);
    if (!made) return std::unexpected(std::move(made.error()));
    known_.emplace(std::move(key), Known{*made, true, false});
    parent = *made;
  }
  return parent;
}

StorageResult<void> LibsqlProvider::Builder::store_held() {
  if (failed_) return std::unexpected(*failed_);
  if (held_.empty()) return {};
  // Both statements go in order of the new rows, so the index takes each batch
  // as one run of rising row ids.
  auto stored = run_sql(conn_,
                        "INSERT INTO files (parent_id, kind, name, mime_type, size)"
                        " SELECT parent_id, 'file', name, mime_type, size FROM temp.build_held"
                        " ORDER BY seq;"
                        "INSERT INTO file_content (file_id, data)"
                        " SELECT f.id, h.data FROM temp.build_held h"
                        " JOIN files f ON f.parent_id IS h.parent_id AND f.name = h.name"
                        " ORDER BY f.id;"
                        "DELETE FROM temp.build_held");
  if (!stored) {
    // Part of the batch may be in, the rest is lost: every later write and the
    // build itself fail.
    failed_ = stored.error();
    return stored;
  }
  for (Known* known : held_) known->held = false;
  held_.clear();
  held_bytes_ = 0;
  return {};
}

StorageResult<void> LibsqlProvider::Builder::finish() {
  QUILLORY_TRY(store_held());
  return run_sql(conn_, "DROP TABLE temp.build_held");
}

StorageResult<void> LibsqlProvider::Builder::create_dir_all(std::string_view path) {
  auto parts = provider_.dir_target(path);
  if (!parts) return std::unexpected(std::move(parts.error()));
  if (!*parts) return {};
  auto made = folder(**parts, path);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

StorageResult<void> LibsqlProvider::Builder::write_file_entry(std::string_view path,
                                                              std::span<const uint8_t> content,
                                                              bool is_text) {
  if (failed_) return std::unexpected(*failed_);
  auto target = provider_.file_target(path, is_text);
  if (!target) return std::unexpected(std::move(target.error()));
  auto parent = folder(target->parent_parts, path);
  if (!parent) return std::unexpected(std::move(parent.error()));
  const auto size = static_cast<int64_t>(content.size());
  std::string key = key_of(*parent, target->name);
  if (auto it = known_.find(key); it != known_.end()) {
    if (it->second.is_dir) {
      return std::unexpected(StorageError::invalid_path(std::string(path), "is a folder"));
    }
    // A rewrite keeps the content type chosen when the file was first written.
    if (!it->second.held) return store_file(conn_, *target, content, path);
    rehold_.reset();
    rehold_.bind_int64(1, size);
    rehold_.bind_blob(2, content);
    rehold_.bind_int64(3, it->second.id);
    auto done = rehold_.run();
    if (!done) return std::unexpected(database_error(std::move(done.error())));
    return {};
  }
  hold_.reset();
  if (*parent != 0) hold_.bind_int64(1, *parent);
  hold_.bind_text(2, target->name);
  hold_.bind_text(3, target->mime);
  hold_.bind_int64(4, size);
  hold_.bind_blob(5, content);
  auto done = hold_.run();
  if (!done) return std::unexpected(database_error(std::move(done.error())));
  auto [at, added] = known_.emplace(std::move(key), Known{conn_.last_insert_rowid(), false, true});
  held_.push_back(&at->second);
  held_bytes_ += content.size();
  if (held_.size() >= batch_files_ || held_bytes_ >= kBatchBytes) return store_held();
  return {};
}

StorageResult<void> LibsqlProvider::Builder::write_streamed_entry(std::string_view path,
                                                                  uint64_t size, bool is_text,
                                                                  const PieceSource& source) {
  // What is held goes first: the new row then finds its folders, and the rows keep
  // the order they were written in.
  QUILLORY_TRY(store_held());
  auto target = provider_.file_target(path, is_text);
  if (!target) return std::unexpected(std::move(target.error()));
  auto parent = folder(target->parent_parts, path);
  if (!parent) return std::unexpected(std::move(parent.error()));
  // A savepoint of the build: a copy that fails leaves no row behind.
  auto tx = Transaction::begin(conn_);
  if (!tx) return std::unexpected(database_error(std::move(tx.error())));
  auto id = store_streamed_file(conn_, *target, size, source, path);
  if (!id) return std::unexpected(std::move(id.error()));
  auto committed = tx->commit();
  if (!committed) return std::unexpected(database_error(std::move(committed.error())));
  known_.insert_or_assign(key_of(*parent, target->name), Known{*id, false, false});
  return {};
}

StorageResult<void> LibsqlProvider::build(const std::function<void(Builder&)>& fill,
                                          size_t batch_files) const {
  return with_connection<void>([&](const Connection& conn) -> StorageResult<void> {
    // Leaving write-ahead logging needs the only connection to the file, which
    // a file being made from nothing has. Held files stay in memory, never in a
    // temporary file that an encrypted vault's texts would reach unencrypted.
    QUILLORY_TRY(run_sql(
        conn,
        "PRAGMA main.journal_mode=MEMORY; PRAGMA main.synchronous=OFF; PRAGMA temp_store=MEMORY"));
    const auto filled = [&]() -> StorageResult<void> {
      auto tx = Transaction::begin(conn);
      if (!tx) return std::unexpected(database_error(std::move(tx.error())));
      // The index also saves its pending words whenever they pass a size (1 MB by
      // default), many times a batch; saved once a batch, they make fewer segments
      // to write and merge. The setting goes back, and out of the file, before the
      // commit.
      QUILLORY_TRY(run_sql(conn, kLargeIndexBuffer));
      Builder builder(*this, conn, batch_files);
      QUILLORY_TRY(builder.start());
      fill(builder);
      QUILLORY_TRY(builder.finish());
      // The file is the one being built here, so its index's own table may be written.
      if (auto reset = conn.exec_on_own_shadow_tables(kDefaultIndexBuffer); !reset) {
        return std::unexpected(database_error(std::move(reset.error())));
      }
      auto committed = tx->commit();
      if (!committed) return std::unexpected(database_error(std::move(committed.error())));
      return {};
    }();
    // The connection gets its usual settings back whatever happened.
    auto restored = run_sql(conn, "PRAGMA main.synchronous=FULL; PRAGMA main.journal_mode=WAL");
    if (!filled) return filled;
    if (!restored) return restored;
    return sync_file(fs_, db_path_);
  });
}

}  // namespace quillory::storage
