// FsMetadataStore: the description and summary of each note or image of a
// folder vault, kept in ".quillory/metadata.db" under a key that is the item's
// path relative to the vault root ("notes/a.md"; "" for the root itself).
//
// Thread rule: safe from many threads; one mutex guards the one connection and
// is held only for the database work of an operation (and its opening).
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
  // The store of "metadata.db" in the own folder of the vault at `vault_root`, which
  // is reached as platform/own_folder.h says (a part that is a link or not of its
  // kind is an open problem). The file is opened by the first call
  // that needs it, not here, so that opening a vault reads no database: the
  // folder and the schema are created then, a legacy "metadata.json" there
  // is imported into a still empty table, and moves noted by a run that died are
  // finished (see note_move). A problem
  // is written to `diagnostics` as one line and kept: every call then fails with
  // it, so the vault still opens but no metadata write is ever acknowledged that
  // the file does not hold. REQUIRES: `fs` and `diagnostics` outlive the store.
  static std::unique_ptr<FsMetadataStore> open(std::string vault_root, platform::Fs& fs,
                                               std::ostream& diagnostics);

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

  // The entry at `from` is about to be renamed to `to` on disk, and rename() is to
  // follow. So that a crash between the two cannot strand the rows under the old
  // path, a note of the move is written (durably) beside the database first; the
  // next opening of the store finishes every move it finds noted whose entry is at
  // `to` and no longer at `from`. Only a move of keys that have rows is noted.
  // Answers the note (its name there) to forget once rename() ran or the entry did
  // not move; none
  // when nothing was noted (no rows, or the note could not be written).
  std::optional<std::string> note_move(std::string_view from, std::string_view to) const;
  void forget_move(const std::optional<std::string>& note) const;

 private:
  FsMetadataStore(std::string vault_root, platform::Fs& fs, std::ostream& diagnostics);

  // Opens the file at the first call, finishing the moves noted by an earlier run;
  // fails with the open problem when it could not be opened. REQUIRES: mutex_ held.
  [[nodiscard]] StorageResult<void> open_once() const;
  // Finishes and forgets the moves noted in the meta folder. REQUIRES: mutex_ held,
  // the connection open.
  void finish_noted_moves() const;
  // The path of the entry whose key is `key`.
  std::string path_of(std::string_view key) const;

  // Constant after construction.
  const std::string vault_root_;  // normalised
  platform::Fs& fs_;
  std::ostream& diagnostics_;

  mutable std::mutex mutex_;
  mutable bool opened_ = false;             // GUARDED_BY(mutex_): the opening was tried
  mutable std::string open_error_;          // GUARDED_BY(mutex_): empty when the file opened
  mutable std::optional<Connection> conn_;  // GUARDED_BY(mutex_); absent after an open problem
};

}  // namespace quillory::storage
