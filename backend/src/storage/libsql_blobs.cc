// Pasted images of the database vault live in the blob store beside the
// database file; promoting one gives it a file entry in the tree while its
// bytes stay in the store.
#include "platform/utf8.h"
#include "storage/libsql_internal.h"

namespace quillory::storage {

using libsql::database_error;

// Goes straight to the blob store without entering with_writer, so the bytes are stored
// independently of the transaction in promote_blob and stay stored if that one fails.
StorageResult<void> LibsqlProvider::write_blob(std::string_view hash,
                                               std::span<const uint8_t> bytes,
                                               std::string_view content_type) const {
  return blobs_.write_blob(hash, bytes, content_type);
}

StorageResult<Blob> LibsqlProvider::read_blob(std::string_view hash) const {
  return blobs_.read_blob(hash);
}

// No row in `files` is touched here: an entry made by promote_blob for this image stays in the
// tree.
StorageResult<void> LibsqlProvider::delete_blob(std::string_view hash) const {
  return blobs_.delete_blob(hash);
}

// Takes no hash and does not look the blob up. The link between entry and bytes is the file name:
// the export extracts the hash from it and, finding the row's content empty, reads the bytes from
// the blob store.
StorageResult<void> LibsqlProvider::promote_blob(std::string_view dest_path,
                                                 std::string_view content_type,
                                                 uint64_t byte_count) const {
  auto vault_path = paths_.to_vault_path(dest_path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  auto parts = vault_path_parts(*vault_path);
  // The emptiness test must come first, since back() needs at least one part.
  if (parts.empty() || !platform::is_valid_utf8(parts.back())) {
    return std::unexpected(StorageError::invalid_path(std::string(dest_path), "no filename"));
  }
  // The name is moved out before pop_back destroys its slot; what remains in `parts` is the folder
  // path that file_slot gets.
  const std::string name = std::move(parts.back());
  parts.pop_back();
  return with_writer<void>([&](const Connection& conn) -> StorageResult<void> {
    // Both rows are written under one transaction, and every error return below leaves before the
    // commit, so no `files` row is kept without its content row.
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(database_error(std::move(tx.error())));
    auto slot = libsql::file_slot(conn, parts, name, dest_path);
    if (!slot) return std::unexpected(std::move(slot.error()));
    int64_t id = 0;
    if (slot->id) {
      id = *slot->id;
      auto update = conn.prepare(
          "UPDATE files SET size = ?1, mime_type = ?2, updated_at = datetime('now') WHERE id = ?3");
      if (!update) return std::unexpected(database_error(std::move(update.error())));
      // The size comes from the caller because the content row cannot supply it: a new 2048-byte
      // image has size 2048 beside zero bytes of data.
      update->bind_int64(1, static_cast<int64_t>(byte_count));
      update->bind_text(2, content_type);
      update->bind_int64(3, id);
      auto done = update->run();
      if (!done) return std::unexpected(database_error(std::move(done.error())));
    } else {
      auto inserted = libsql::insert_file(conn, slot->parent, name, content_type,
                                          static_cast<int64_t>(byte_count));
      if (!inserted) return std::unexpected(std::move(inserted.error()));
      id = *inserted;
    }
    // The bytes stay in the blob store; an entry that already has content
    // keeps it.
    auto content = libsql::run_with_id(
        conn, "INSERT OR IGNORE INTO file_content (file_id, data) VALUES (?1, zeroblob(0))", id);
    if (!content) return std::unexpected(database_error(std::move(content.error())));
    auto committed = tx->commit();
    if (!committed) return std::unexpected(database_error(std::move(committed.error())));
    return {};
  });
}

}  // namespace quillory::storage
