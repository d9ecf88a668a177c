// FsProvider: the StorageProvider of a vault kept as a plain folder tree, with
// the item metadata in ".quillory/metadata.db" (FsMetadataStore).
//
// Thread rule: safe from many threads. The provider keeps between calls only the
// record of each thread's bulk import (under `bulk_mutex_`) and what it last read or
// wrote of each note through read_note and write_note (under `notes_mutex_`); the
// file system orders concurrent changes to one file, and the metadata store has its
// own mutex.
//
// Notes: read_note and write_note remember the size, modification time and a hash
// of the text of each note they read or wrote (keyed by its normalised path; the
// record follows a rename or move and goes with a delete). write_note compares the
// file with that record first and refuses to replace a change made by someone else,
// or to bring back a note someone removed; note_state() answers the same question
// for the watcher of the vault folder.
//
// Paths: every call takes an absolute path inside the vault, never one in its own
// folder ".quillory" (however it is spelled), and follows links only where they lead
// to another place inside the vault. Every change is made inside the folder that
// holds the entry, opened one name at a time down from the vault root without
// following a link, so a link swapped in after the check fails the change.
//
// Bulk import: begin_bulk_import() makes a hidden staging folder beside the target
// (kImportStagingPrefix and 16 hex digits), named in the Fs's leftover record first.
// Until finish_bulk_import() on the same thread, that
// thread's writes create new files in place without syncing them (a file that
// exists already is still replaced by rename, durably); finish then syncs the file
// system that holds the vault once, which writes all of them and their folders out
// together and reports any write-back failure since begin, and renames the staging
// folder to the target. Writes of other threads keep their own syncs throughout. A
// killed import leaves only its staging folder, which the record names.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs.h"
#include "storage/fs_entry.h"
#include "storage/storage_provider.h"

namespace quillory::storage {

class FsMetadataStore;

class FsProvider final : public StorageProvider {
 public:
  // REQUIRES: `fs` outlives the provider.
  FsProvider(std::string root, platform::Fs& fs, std::unique_ptr<FsMetadataStore> metadata);
  ~FsProvider() override;

  [[nodiscard]] StorageResult<std::string> read_text(std::string_view path) const override;
  [[nodiscard]] StorageResult<std::vector<uint8_t>> read_bytes(
      std::string_view path) const override;
  [[nodiscard]] StorageResult<void> read_chunks(
      std::string_view path, size_t chunk,
      const std::function<bool(std::span<const uint8_t>)>& sink) const override;
  [[nodiscard]] StorageResult<bool> write_text(std::string_view path,
                                               std::string_view text) const override;
  [[nodiscard]] StorageResult<bool> write_bytes(std::string_view path,
                                                std::span<const uint8_t> bytes) const override;
  [[nodiscard]] StorageResult<bool> remove_file(std::string_view path) const override;
  [[nodiscard]] StorageResult<bool> is_file(std::string_view path) const override;
  [[nodiscard]] StorageResult<DirListing> list_directory(std::string_view path) const override;
  [[nodiscard]] StorageResult<DirListing> list_entries(std::string_view path) const override;
  // Reads each file through the folders of the tree, opened one name at a time down
  // from the tree's own folder without following a link and a few kept open; a file
  // that cannot be read so (a link on the way, anything but a plain file) is read as
  // read_bytes reads it, with its checks and its errors.
  [[nodiscard]] std::unique_ptr<TreeReader> tree_reader(std::string_view path) const override;
  [[nodiscard]] StorageResult<DirListing> search(std::string_view path,
                                                 std::string_view query) const override;
  [[nodiscard]] StorageResult<FileEntry> file_info(std::string_view path) const override;
  [[nodiscard]] StorageResult<bool> create_dir_all(std::string_view path) const override;
  [[nodiscard]] StorageResult<bool> rename_entry(std::string_view path,
                                                 std::string_view new_name) const override;
  [[nodiscard]] StorageResult<bool> move_entry(std::string_view path,
                                               std::string_view dest_dir) const override;
  [[nodiscard]] StorageResult<bool> delete_dir_all(std::string_view path) const override;
  StorageInfo backend_info() const override;
  void flush() const override {}
  [[nodiscard]] StorageResult<std::string> begin_bulk_import(
      std::string_view target) const override;
  [[nodiscard]] StorageResult<void> finish_bulk_import() const override;
  [[nodiscard]] StorageResult<void> abort_bulk_import(std::string_view written) const override;
  [[nodiscard]] StorageResult<std::optional<FileItemMetadata>> get_item_metadata(
      std::string_view path) const override;
  [[nodiscard]] StorageResult<void> set_item_metadata(
      std::string_view path, const FileItemMetadata& metadata) const override;
  [[nodiscard]] StorageResult<std::string> read_note(std::string_view path) const override;
  [[nodiscard]] StorageResult<bool> write_note(std::string_view path, std::string_view text,
                                               bool overwrite) const override;

  // How the note at `path` (normalised, as the vault's folder shows it) stands against
  // what read_note or write_note last saw of it.
  enum class NoteState {
    kUnknown,      // never read or written through read_note/write_note
    kAsSeen,       // the file is what the app last read or wrote
    kChanged,      // someone else changed it since
    kGone,         // it is no longer there
    kBeingWritten  // write_note is writing it now; ask again afterwards
  };
  NoteState note_state(std::string_view path) const;

 private:
  // The folder's entries, their texts read or left out.
  [[nodiscard]] StorageResult<DirListing> listing(std::string_view path, EntryText text) const;
  // What read_note or write_note last saw of a note.
  struct NoteVersion {
    uint64_t size = 0;
    platform::FsTime modified;
    size_t hash = 0;  // of the whole text
  };
  // The file at `real` against `seen`: kAsSeen, kChanged or kGone (reading the
  // file only when its size or time differ). Updates the record's time when only
  // that moved.
  NoteState compare(const std::string& real, NoteVersion& seen) const;
  void remember(const std::string& shown, const platform::FileStat& st,
                std::string_view text) const;
  // The records at and below `from` move below `to`, or are forgotten without one.
  void follow_notes(const std::string& from, const std::optional<std::string>& to) const;
  // Fails with "Invalid path '{path}': the vault's own folder ..." when `rel` (the
  // normalised path below the root) names the own folder, in any case where the file
  // system folds case.
  [[nodiscard]] StorageResult<void> refuse_hidden_folder(std::string_view path,
                                                         std::string_view rel) const;
  // A path checked to lie inside the vault.
  struct Resolved {
    std::string shown;          // normalised, as answers show it
    std::string real;           // with every followed link resolved, for system calls
    std::string root_real;      // the vault root with its links resolved
    bool final_unseen = false;  // the last name was not looked up (Follow::kAllButNew)
  };
  // kAllButNew follows links like kAll, except that in a folder a bulk import made the
  // last name is not looked up: a new file's exclusive create fails on anything there.
  enum class Follow { kAll, kNotFinal, kAllButNew };
  struct BulkImport;
  class FolderTreeReader;
  friend class FolderTreeReader;
  // With `bulk`, the root and the folders of that bulk import are taken as known.
  [[nodiscard]] StorageResult<Resolved> resolve(std::string_view path, Follow follow,
                                                const BulkImport* bulk = nullptr) const;
  // Fails with "Invalid path '{path}': ..." when the entry (`shown`, and `real` where
  // the system finds it) is the vault root or lies in the vault's own folder.
  [[nodiscard]] StorageResult<void> check_changeable(std::string_view path, std::string_view shown,
                                                     std::string_view real,
                                                     std::string_view root_real) const;
  // Fails with "Invalid path '{path}': ..." when an entry that does not exist yet on
  // the way to `shown` (normalised, inside the vault) would get a name holding "\".
  [[nodiscard]] StorageResult<void> check_new_names(std::string_view path,
                                                    std::string_view shown) const;
  // The bytes of the regular file at `path`; with `seen`, also where it was found
  // and what it was like just before the read.
  struct Seen {
    std::string shown;
    platform::FileStat stat;
  };
  [[nodiscard]] StorageResult<std::string> read_regular(std::string_view path,
                                                        Seen* seen = nullptr) const;
  // Where the file at `path` is shown and what it is like, when it may be read (not a
  // pipe, socket or device); `real` receives where the system finds it.
  [[nodiscard]] StorageResult<Seen> readable(std::string_view path, std::string& real) const;
  // A folder of the vault open for calls inside it; closed with the object unless a
  // bulk import keeps it open for its next write.
  using ParentDir = platform::HeldDir;
  // The folder `real` (below `root_real`, its links resolved), opened down from the
  // root without following a link; missing folders are made with `create`.
  [[nodiscard]] StorageResult<ParentDir> open_dir(std::string_view root_real, std::string_view real,
                                                  bool create, BulkImport* bulk = nullptr) const;
  // The folder that holds the entry `r`, as open_dir opens it.
  [[nodiscard]] StorageResult<ParentDir> open_parent(const Resolved& r, bool create,
                                                     BulkImport* bulk = nullptr) const;
  // Writes `bytes` at `path`. `before_replace`, when given, runs once the new text is
  // safely in its temporary sibling, just before that takes the file's place, and
  // its failure leaves the file as it was.
  using BeforeReplace = std::function<StorageResult<void>()>;
  [[nodiscard]] StorageResult<bool> write(std::string_view path, std::string_view bytes,
                                          const BeforeReplace& before_replace = nullptr) const;
  // One thread's bulk import.
  struct BulkImport {
    std::string root_real;
    platform::FileHandle root_handle;      // the vault root, open since begin
    std::unordered_set<std::string> dirs;  // real folders made or written into
    std::string staging_real;              // the folder the entries go into
    std::string target_real;               // where finish puts it
    std::string target_shown;
    platform::OpenDir last_dir;  // the folder last written into, open
  };
  // Closes the import's handles and, unless it was put in place, removes its folder.
  void end_bulk_import(BulkImport& bulk, bool remove_staging) const;
  // The calling thread's bulk import, or null outside one. The record is touched
  // only by its own thread; the map itself is guarded by `bulk_mutex_`.
  BulkImport* bulk_import_of_this_thread() const;
  // Removes the calling thread's bulk import from the map and hands it over.
  std::optional<BulkImport> take_bulk_import() const;
  // A new file `name` in `dir`, written without a sync.
  [[nodiscard]] platform::FsResult<void> write_unsynced(const platform::OpenDir& dir,
                                                        std::string_view name,
                                                        std::string_view bytes) const;
  [[nodiscard]] StorageResult<bool> move_to(const Resolved& from, std::string shown_to,
                                            std::string real_to) const;

  // Constant after construction.
  const std::string root_;       // exactly as given, for backend_info
  const std::string root_norm_;  // normalised, absolute
  platform::Fs& fs_;
  const std::unique_ptr<FsMetadataStore> metadata_;
  mutable std::mutex bulk_mutex_;
  mutable std::unordered_map<std::thread::id, BulkImport> bulk_;  // under bulk_mutex_
  mutable std::mutex notes_mutex_;
  mutable std::unordered_map<std::string, NoteVersion> notes_;  // under notes_mutex_
  mutable std::unordered_set<std::string> writing_;             // under notes_mutex_
};

// Opens the folder vault at `vault_root` with its metadata store in
// "{root}/.quillory", which the first metadata call creates and opens. A problem
// with the store is written to `diagnostics` as one line and never stops the vault
// from being used: the notes stay usable while the metadata calls fail with that
// problem. REQUIRES: `fs` and `diagnostics` outlive the provider.
std::shared_ptr<FsProvider> open_fs_provider(std::string vault_root, platform::Fs& fs,
                                             std::ostream& diagnostics);

}  // namespace quillory::storage
