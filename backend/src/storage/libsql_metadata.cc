// Item metadata in the database vault. A pasted image below "_images" whose
// name is its blob hash is keyed by that hash (it may exist only in the blob
// store); every other item by the id of its `files` row, so the metadata
// follows the entry through renames and moves.
#include "storage/libsql_internal.h"

namespace quillory::storage {

using libsql::database_error;

namespace {

struct MetadataKey {
  std::optional<std::string> blob_hash;
  std::optional<int64_t> file_id;
};

// The key of the item at `vault_path`; absent when it names no row and no blob.
StorageResult<std::optional<MetadataKey>> key_of(const Connection& conn,
                                                 const std::string& vault_path) {
  if (auto hash = blob_hash_from_vault_path(vault_path)) {
    return MetadataKey{std::move(hash), std::nullopt};
  }
  auto row = libsql::resolve(conn, vault_path_parts(vault_path));
  if (!row) return std::unexpected(database_error(std::move(row.error())));
  if (!*row) return std::optional<MetadataKey>();
  return MetadataKey{std::nullopt, (*row)->id};
}

void bind_key(Statement& stmt, const MetadataKey& key) {
  if (key.blob_hash) {
    stmt.bind_text(1, *key.blob_hash);
  } else {
    stmt.bind_int64(1, *key.file_id);
  }
}

std::optional<std::string> optional_text(const Statement& stmt, int column) {
  if (stmt.column_is_null(column)) return std::nullopt;
  return stmt.column_text(column);
}

}  // namespace

StorageResult<std::optional<FileItemMetadata>> LibsqlProvider::get_item_metadata(
    std::string_view path) const {
  auto vault_path = paths_.to_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  using Answer = std::optional<FileItemMetadata>;
  return with_connection<Answer>([&](const Connection& conn) -> StorageResult<Answer> {
    auto key = key_of(conn, *vault_path);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return Answer();
    auto stmt =
        conn.prepare((*key)->blob_hash
                         ? "SELECT description, summary, created_at, updated_at FROM item_metadata "
                           "WHERE blob_hash = ?1"
                         : "SELECT description, summary, created_at, updated_at FROM item_metadata "
                           "WHERE file_id = ?1");
    if (!stmt) return std::unexpected(database_error(std::move(stmt.error())));
    bind_key(*stmt, **key);
    auto found = stmt->step();
    if (!found) return std::unexpected(database_error(std::move(found.error())));
    if (!*found) return Answer();
    return FileItemMetadata{optional_text(*stmt, 0), optional_text(*stmt, 1),
                            optional_text(*stmt, 2), optional_text(*stmt, 3)};
  });
}

StorageResult<void> LibsqlProvider::set_item_metadata(std::string_view path,
                                                      const FileItemMetadata& metadata) const {
  auto vault_path = paths_.to_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  return with_writer<void>([&](const Connection& conn) -> StorageResult<void> {
    auto key = key_of(conn, *vault_path);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return std::unexpected(StorageError::not_found(std::string(path)));
    // An absent field keeps what is stored; there is no way back to NULL.
    auto stmt = conn.prepare(
        (*key)->blob_hash
            ? "INSERT INTO item_metadata (blob_hash, description, summary) VALUES (?1, ?2, ?3)\n"
              "ON CONFLICT(blob_hash) DO UPDATE SET\n"
              "description = COALESCE(excluded.description, description),\n"
              "summary     = COALESCE(excluded.summary, summary)"
            : "INSERT INTO item_metadata (file_id, description, summary) VALUES (?1, ?2, ?3)\n"
              "ON CONFLICT(file_id) DO UPDATE SET\n"
              "description = COALESCE(excluded.description, description),\n"
              "summary     = COALESCE(excluded.summary, summary)");
    if (!stmt) return std::unexpected(database_error(std::move(stmt.error())));
    bind_key(*stmt, **key);
    if (metadata.description) stmt->bind_text(2, *metadata.description);
    if (metadata.summary) stmt->bind_text(3, *metadata.summary);
    auto done = stmt->run();
    if (!done) return std::unexpected(database_error(std::move(done.error())));
    return {};
  });
}

}  // namespace quillory::storage
