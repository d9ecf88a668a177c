// Rename, move and delete in the database vault. An entry is one row found by
// its id; renaming or moving changes only its own row, so its content, its
// index entry and its item metadata stay tied to it.
#include "storage/fs_path.h"
#include "storage/libsql_internal.h"

namespace quillory::storage {

using libsql::database_error;
using libsql::Parent;
using libsql::Row;

namespace {

// The metadata rows of the entry and of everything below it (they have no
// foreign key to `files`), then the entry's row, whose cascade takes its
// descendants, their content and their index rows.
StorageResult<void> delete_subtree(const Connection& conn, int64_t id) {
  auto metadata = libsql::run_with_id(
      conn,
      "DELETE FROM item_metadata WHERE file_id IN ("
      " WITH RECURSIVE sub(id) AS ("
      "  SELECT ?1 UNION ALL SELECT f.id FROM files f JOIN sub ON f.parent_id = sub.id)"
      " SELECT id FROM sub)",
      id);
  if (!metadata) return std::unexpected(database_error(std::move(metadata.error())));
  auto rows = libsql::run_with_id(conn, "DELETE FROM files WHERE id = ?1", id);
  if (!rows) return std::unexpected(database_error(std::move(rows.error())));
  return {};
}

// The parts of the vault path joined back together ("/" for none).
std::string join_parts(std::span<const std::string> parts) {
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? std::string("/") : out;
}

}  // namespace

StorageResult<bool> LibsqlProvider::remove_file(std::string_view path) const {
  return delete_dir_all(path);
}

StorageResult<bool> LibsqlProvider::delete_dir_all(std::string_view path) const {
  auto vault_path = changeable_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  const auto parts = vault_path_parts(*vault_path);
  return with_writer<bool>([&](const Connection& conn) -> StorageResult<bool> {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(database_error(std::move(tx.error())));
    auto row = libsql::resolve_existing(conn, parts, path);
    if (!row) return std::unexpected(std::move(row.error()));
    QUILLORY_TRY(delete_subtree(conn, row->id));
    auto committed = tx->commit();
    if (!committed) return std::unexpected(database_error(std::move(committed.error())));
    return true;
  });
}

StorageResult<bool> LibsqlProvider::rename_entry(std::string_view path,
                                                 std::string_view new_name) const {
  if (auto reason = bad_entry_name(new_name)) {
    return std::unexpected(StorageError::invalid_path(std::string(new_name), *reason));
  }
  auto vault_path = changeable_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  auto parts = vault_path_parts(*vault_path);
  if (parts.size() == 1) {
    if (auto reason = protected_entry_reason(new_name)) {
      return std::unexpected(StorageError::invalid_path(std::string(new_name), std::move(*reason)));
    }
  }
  return with_writer<bool>([&](const Connection& conn) -> StorageResult<bool> {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(database_error(std::move(tx.error())));
    auto row = libsql::resolve_existing(conn, parts, path);
    if (!row) return std::unexpected(std::move(row.error()));
    auto clash = libsql::find_child(conn, row->parent, new_name);
    if (!clash) return std::unexpected(database_error(std::move(clash.error())));
    if (*clash && (*clash)->id != row->id) {
      parts.back() = std::string(new_name);
      return std::unexpected(
          StorageError::already_exists(paths_.from_vault_path(join_parts(parts))));
    }
    auto rename =
        conn.prepare("UPDATE files SET name = ?1, updated_at = datetime('now') WHERE id = ?2");
    if (!rename) return std::unexpected(database_error(std::move(rename.error())));
    rename->bind_text(1, new_name);
    rename->bind_int64(2, row->id);
    auto renamed = rename->run();
    if (!renamed) return std::unexpected(database_error(std::move(renamed.error())));
    // The name trigger re-indexes the entry with an empty body; writing the
    // content back onto itself runs the content trigger, which puts the text
    // of a text file into the index again.
    auto reindex =
        libsql::run_with_id(conn,
                            "UPDATE file_content SET data = data WHERE file_id = ?1"
                            " AND (SELECT mime_type FROM files WHERE id = ?1) LIKE 'text/%'",
                            row->id);
    if (!reindex) return std::unexpected(database_error(std::move(reindex.error())));
    auto committed = tx->commit();
    if (!committed) return std::unexpected(database_error(std::move(committed.error())));
    return true;
  });
}

StorageResult<bool> LibsqlProvider::move_entry(std::string_view path,
                                               std::string_view dest_dir) const {
  auto vault_path = changeable_vault_path(path);
  if (!vault_path) return std::unexpected(std::move(vault_path.error()));
  auto dest_path = paths_.to_vault_path(dest_dir);
  if (!dest_path) return std::unexpected(std::move(dest_path.error()));
  const auto parts = vault_path_parts(*vault_path);
  auto dest_parts = vault_path_parts(*dest_path);
  if (auto reason = protected_entry_reason(join_parts(dest_parts) + "/" + parts.back())) {
    return std::unexpected(StorageError::invalid_path(std::string(dest_dir), std::move(*reason)));
  }
  return with_writer<bool>([&](const Connection& conn) -> StorageResult<bool> {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(database_error(std::move(tx.error())));
    auto row = libsql::resolve_existing(conn, parts, path);
    if (!row) return std::unexpected(std::move(row.error()));
    Parent dest;
    if (!dest_parts.empty()) {
      auto folder = libsql::resolve(conn, dest_parts);
      if (!folder) return std::unexpected(database_error(std::move(folder.error())));
      if (!*folder) return std::unexpected(StorageError::not_found(std::string(dest_dir)));
      if (!(*folder)->is_dir) {
        return std::unexpected(StorageError::invalid_path(std::string(dest_dir), "not a folder"));
      }
      dest = (*folder)->id;
    }
    // Both paths are resolved texts, so "inside" is a plain prefix test on
    // whole names. A folder moved below itself would leave the tree as a
    // cycle that no path reaches.
    if (dest_parts.size() >= parts.size() &&
        std::equal(parts.begin(), parts.end(), dest_parts.begin())) {
      return std::unexpected(
          StorageError::invalid_path(std::string(path), "cannot move a folder into itself"));
    }
    auto clash = libsql::find_child(conn, dest, parts.back());
    if (!clash) return std::unexpected(database_error(std::move(clash.error())));
    if (*clash && (*clash)->id != row->id) {
      dest_parts.push_back(parts.back());
      return std::unexpected(
          StorageError::already_exists(paths_.from_vault_path(join_parts(dest_parts))));
    }
    auto move =
        conn.prepare("UPDATE files SET parent_id = ?1, updated_at = datetime('now') WHERE id = ?2");
    if (!move) return std::unexpected(database_error(std::move(move.error())));
    if (dest) move->bind_int64(1, *dest);
    move->bind_int64(2, row->id);
    auto moved = move->run();
    if (!moved) return std::unexpected(database_error(std::move(moved.error())));
    auto committed = tx->commit();
    if (!committed) return std::unexpected(database_error(std::move(committed.error())));
    return true;
  });
}

}  // namespace quillory::storage
