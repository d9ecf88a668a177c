// FsMetadataStore: the description and summary of each note or image of a
// folder vault, kept in ".quillory/metadata.db" under a key that is the item's
// path relative to the vault root ("notes/a.md"; "" for the root itself).
//
// Thread rule: safe from many threads; one mutex guards the one connection and
// is held only for the database work of an operation.
//
// Errors: kDatabase with SQLite's text for any failed statement; every call of a
// store whose file could not be opened fails with that problem (kMessage).
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "storage/records.h"
#include "storage/sqlite.h"
#include "storage/storage_error.h"

namespace quillory::platform {
class Fs;
}

namespace quillory::storage {

class FsMetadataStore {
 public:
  // Opens "{meta_dir}/metadata.db" (creating the folder and the schema), then
  // imports a legacy "{meta_dir}/metadata.json" into a still empty table. A
  // problem is written to `diagnostics` as one line and kept: every call then
  // fails with it, so the vault still opens but no metadata write is ever
  // acknowledged that the file does not hold.
  static std::unique_ptr<FsMetadataStore> open(std::string vault_root, std::string meta_dir,
                                               platform::Fs& fs, std::ostream& diagnostics);

  // The key of `path`: the vault root and the "/" after it are cut off when the
  // path lies below the root at a "/" boundary; then every leading "/" goes.
  // Letter case counts.
  std::string key(std::string_view path) const;

  [[nodiscard]] StorageResult<std::optional<FileItemMetadata>> get(std::string_view path) const;
  // Stores the given description and summary; an absent one keeps the stored value.
  [[nodiscard]] StorageResult<void> set(std::string_view path,
                                        const FileItemMetadata& metadata) const;
  [[nodiscard]] StorageResult<void> remove(std::string_view path) const;
  // Removes the row of `path` and of every key below it ("notes" takes
  // "notes/a.md", never "notes2" or "Notes/a.md").
  [[nodiscard]] StorageResult<void> remove_tree(std::string_view path) const;
  // Gives the row of `from` and every row below it the matching key under `to`,
  // in one transaction. Rows already at `to` or below it are stale (the caller
  // renames only onto free paths) and are dropped first.
  [[nodiscard]] StorageResult<void> rename(std::string_view from, std::string_view to) const;

 private:
  FsMetadataStore(std::string vault_root, SqlResult<Connection> conn);

  // Fails with the open problem when the file could not be opened.
  [[nodiscard]] StorageResult<void> check_open() const;

  // Constant after construction.
  const std::string vault_root_;  // normalised
  std::string open_error_;        // empty when the file opened

  mutable std::mutex mutex_;
  std::optional<Connection> conn_;  // GUARDED_BY(mutex_); absent after an open problem
};

}  // namespace quillory::storage
