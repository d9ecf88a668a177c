// Filling a new database file in one go. A transaction per entry costs one
// synced commit each, which for a vault of many notes is nearly all of the time;
// here every entry goes into one transaction without syncs, and the file is
// synced once at the end.
#include "platform/fs.h"
#include "storage/libsql_internal.h"

namespace quillory::storage {

using libsql::database_error;

namespace {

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

}  // namespace

StorageResult<void> LibsqlProvider::Builder::create_dir_all(std::string_view path) {
  auto parts = provider_.dir_target(path);
  if (!parts) return std::unexpected(std::move(parts.error()));
  if (!*parts) return {};
  auto made = libsql::ensure_dirs(conn_, **parts, path);
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

StorageResult<void> LibsqlProvider::Builder::write_file_entry(std::string_view path,
                                                              std::span<const uint8_t> content,
                                                              bool is_text) {
  auto target = provider_.file_target(path, is_text);
  if (!target) return std::unexpected(std::move(target.error()));
  return store_file(conn_, *target, content, path);
}

StorageResult<void> LibsqlProvider::build(const std::function<void(Builder&)>& fill) const {
  return with_connection<void>([&](const Connection& conn) -> StorageResult<void> {
    // Leaving write-ahead logging needs the only connection to the file, which
    // a file being made from nothing has.
    QUILLORY_TRY(run_sql(conn, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF"));
    const auto filled = [&]() -> StorageResult<void> {
      auto tx = Transaction::begin(conn);
      if (!tx) return std::unexpected(database_error(std::move(tx.error())));
      Builder builder(*this, conn);
      fill(builder);
      auto committed = tx->commit();
      if (!committed) return std::unexpected(database_error(std::move(committed.error())));
      return {};
    }();
    // The connection gets its usual settings back whatever happened.
    auto restored = run_sql(conn, "PRAGMA synchronous=FULL; PRAGMA journal_mode=WAL");
    if (!filled) return filled;
    if (!restored) return restored;
    return sync_file(fs_, db_path_);
  });
}

}  // namespace quillory::storage
