#include "storage/db_backup.h"

#include <sqlite3.h>

#include "storage/storage_error.h"

namespace quillory::storage {
namespace {

// Writes every page of the snapshot in one step into a new file opened with the
// source's key.
SqlResult<void> copy_database(const Connection& conn, const std::string& dest_path) {
  auto dest = open_connection(dest_path, conn.key());
  if (!dest) return std::unexpected(std::move(dest.error()));
  sqlite3_backup* backup = sqlite3_backup_init(dest->raw(), "main", conn.raw(), "main");
  if (!backup) return std::unexpected(std::string(sqlite3_errmsg(dest->raw())));
  const int step = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errstr(step)));
  return {};
}

}  // namespace

bool is_partial_backup_name(std::string_view name) {
  if (name.ends_with("-journal")) name.remove_suffix(std::string_view("-journal").size());
  if (!name.ends_with(".part")) return false;
  return name.ends_with(".db.part") || name.find(".db.bak.") != std::string_view::npos;
}

SqlResult<void> backup_database(platform::Fs& fs, const Connection& conn,
                                const std::string& target) {
  const std::string partial = target + ".part";
  // What is not there needs no removing, and what cannot be removed is taken by the
  // copy that follows (or its failure).
  const auto discard = [&fs, &partial] {
    (void)fs.remove_file(partial);
    (void)fs.remove_file(partial + "-journal");
  };
  discard();
  auto copied = copy_database(conn, partial);
  if (!copied) {
    discard();
    return copied;
  }
  if (auto moved = fs.rename(partial, target, platform::RenameMode::kReplace); !moved) {
    discard();
    return std::unexpected(moved.error().message());
  }
  return {};
}

}  // namespace quillory::storage
