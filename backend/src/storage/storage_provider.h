// StorageProvider: the one seam between everything that touches a vault and the
// storage backends (a folder tree, or one SQLite database file).
//
// Thread rule: implementations must accept calls from several threads at once and
// guard their own inner state; every operation is synchronous and runs on the
// calling thread. The file commands serialise on the AppStorage mutex, which a
// caller takes before any lock inside the provider.
//
// Paths are the texts the caller received (absolute paths from the front-end); the
// interface sets no rules of its own on them, each backend says how it reads them.
//
// Errors: a StorageError value, never an exception. `backend_info` and `flush`
// cannot fail. The operations answering a boolean hand it to the front-end unchanged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"
#include "storage/storage_error.h"

namespace quillory::storage {

// The folder at the vault root that holds pasted pictures. It is the pictures'
// own place, not the user's: listings of the root leave it out.
inline constexpr std::string_view kImagesFolder = "_images";

// The most a file may hold to be read whole into memory (a note opened, a picture
// read, a file looked into by a search). The window's plain text view opens a 10 MB
// note in about 0.6 s and takes keys there at a usable pace; 64 MiB, some four seconds
// to open, is as far as it is worth offering: a larger file is refused with
// kTooLarge (the window offers the system's opener), a search looks at its name only,
// and an archive export streams it.
inline constexpr uint64_t kTextLimitBytes = uint64_t{64} << 20;

// Reads the files of one folder's tree, for a walk that lists the tree first and then
// reads what it listed (an archive export): a backend can keep what it looked up for
// one file (the folder, its links) for the next. Safe from several threads at once.
class TreeReader {
 public:
  virtual ~TreeReader() = default;
  // As StorageProvider::read_bytes, for a path below the folder.
  [[nodiscard]] virtual StorageResult<std::vector<uint8_t>> read(std::string_view path) const = 0;
};

class StorageProvider {
 public:
  virtual ~StorageProvider() = default;

  // The whole content of a file as UTF-8 text; a file past kTextLimitBytes fails
  // with kTooLarge, unread.
  [[nodiscard]] virtual StorageResult<std::string> read_text(std::string_view path) const = 0;
  [[nodiscard]] virtual StorageResult<std::vector<uint8_t>> read_bytes(
      std::string_view path) const = 0;
  // The content of a file of any size, handed to `sink` in pieces of at most
  // `chunk` bytes (> 0) until the end or until `sink` answers false. The default
  // reads it whole (read_bytes) and hands that on.
  [[nodiscard]] virtual StorageResult<void> read_chunks(
      std::string_view path, size_t chunk,
      const std::function<bool(std::span<const uint8_t>)>& sink) const {
    auto bytes = read_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    hand_in_chunks(*bytes, chunk, sink);
    return {};
  }
  // A reader of the files below the folder `path`, which must outlive it. The
  // default reads each through read_bytes.
  [[nodiscard]] virtual std::unique_ptr<TreeReader> tree_reader(std::string_view path) const;
  // Hands `bytes` to `sink` as read_chunks does. REQUIRES: `chunk` > 0.
  static void hand_in_chunks(std::span<const uint8_t> bytes, size_t chunk,
                             const std::function<bool(std::span<const uint8_t>)>& sink) {
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      if (!sink(bytes.subspan(at, std::min(chunk, bytes.size() - at)))) break;
    }
  }
  // The file holds exactly `text` afterwards; missing parent folders are created.
  [[nodiscard]] virtual StorageResult<bool> write_text(std::string_view path,
                                                       std::string_view text) const = 0;
  [[nodiscard]] virtual StorageResult<bool> write_bytes(std::string_view path,
                                                        std::span<const uint8_t> bytes) const = 0;
  // The file and the item metadata under its path are gone.
  [[nodiscard]] virtual StorageResult<bool> remove_file(std::string_view path) const = 0;
  // True only for an existing file.
  [[nodiscard]] virtual StorageResult<bool> is_file(std::string_view path) const = 0;
  // The entries directly inside the folder; the vault root's lists no kImagesFolder.
  [[nodiscard]] virtual StorageResult<DirListing> list_directory(std::string_view path) const = 0;
  // The same entries with every `file_text` empty, for callers that want the
  // folder, not its files' contents. The default lists and drops the texts; a
  // backend that would read every file for them reads none here.
  [[nodiscard]] virtual StorageResult<DirListing> list_entries(std::string_view path) const {
    auto listing = list_directory(path);
    if (listing) {
      for (FileEntry& e : listing->files) e.file_text.clear();
    }
    return listing;
  }
  // At most 30 entries matching `query`, best first.
  [[nodiscard]] virtual StorageResult<DirListing> search(std::string_view path,
                                                         std::string_view query) const = 0;
  [[nodiscard]] virtual StorageResult<FileEntry> file_info(std::string_view path) const = 0;
  // The folder and every missing parent exist afterwards.
  [[nodiscard]] virtual StorageResult<bool> create_dir_all(std::string_view path) const = 0;
  // New final name in the same parent; item metadata follows.
  [[nodiscard]] virtual StorageResult<bool> rename_entry(std::string_view path,
                                                         std::string_view new_name) const = 0;
  // Moves into `dest_dir` under its own name; item metadata follows.
  [[nodiscard]] virtual StorageResult<bool> move_entry(std::string_view path,
                                                       std::string_view dest_dir) const = 0;
  // The folder, everything below it and their item metadata are gone.
  [[nodiscard]] virtual StorageResult<bool> delete_dir_all(std::string_view path) const = 0;
  virtual StorageInfo backend_info() const = 0;
  // The closing step before exit; failures are ignored.
  virtual void flush() const = 0;

  // A note as the user opens it to edit, and its write back. A backend whose files
  // others may change as well (a folder vault) remembers what the app last read or
  // wrote of each note, and write_note then refuses a write over a change that the
  // app has not read (kChangedOnDisk) or of a note that is no longer there
  // (kGoneFromDisk), so that neither is lost or brought back unasked;
  // `overwrite` writes all the same, as the user chose. The defaults are read_text
  // and write_text.
  [[nodiscard]] virtual StorageResult<std::string> read_note(std::string_view path) const {
    return read_text(path);
  }
  [[nodiscard]] virtual StorageResult<bool> write_note(std::string_view path, std::string_view text,
                                                       bool /*overwrite*/) const {
    return write_text(path, text);
  }

  // Hooks around a vault archive import into the new folder `target`, all called on
  // the importing thread. begin makes the folder that the import writes below and
  // answers its path: `target` itself, or a folder that finish puts in its place in
  // one step, so that a crash never leaves half an import under the target's name.
  // Between begin and finish that thread's writes may skip their own syncs, or share
  // one transaction. finish makes everything written since begin durable and in
  // place; a failed finish (kAlreadyExists when `target` was taken meanwhile) has
  // removed it again. abort removes it without syncing; `written` is what begin
  // answered. A failed begin leaves nothing behind and writes in their normal mode.
  // The defaults write into `target` directly and abort removes it.
  [[nodiscard]] virtual StorageResult<std::string> begin_bulk_import(
      std::string_view target) const {
    auto made = create_dir_all(target);
    if (!made) return std::unexpected(std::move(made.error()));
    return std::string(target);
  }
  [[nodiscard]] virtual StorageResult<void> finish_bulk_import() const { return {}; }
  [[nodiscard]] virtual StorageResult<void> abort_bulk_import(std::string_view written) const {
    auto removed = delete_dir_all(written);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};
  }

  // Image blobs; a folder vault has no blob store.
  [[nodiscard]] virtual StorageResult<void> write_blob(std::string_view /*hash*/,
                                                       std::span<const uint8_t> /*bytes*/,
                                                       std::string_view /*content_type*/) const {
    return std::unexpected(StorageError::blob_unavailable());
  }
  [[nodiscard]] virtual StorageResult<Blob> read_blob(std::string_view /*hash*/) const {
    return std::unexpected(StorageError::blob_unavailable());
  }
  [[nodiscard]] virtual StorageResult<void> delete_blob(std::string_view /*hash*/) const {
    return std::unexpected(StorageError::blob_unavailable());
  }
  // Makes an ordinary file entry at `dest_path` for a stored blob.
  [[nodiscard]] virtual StorageResult<void> promote_blob(std::string_view /*dest_path*/,
                                                         std::string_view /*content_type*/,
                                                         uint64_t /*byte_count*/) const {
    return {};
  }

  [[nodiscard]] virtual StorageResult<std::optional<FileItemMetadata>> get_item_metadata(
      std::string_view path) const = 0;
  // Stores description and summary; created_at/updated_at of `metadata` are ignored.
  [[nodiscard]] virtual StorageResult<void> set_item_metadata(
      std::string_view path, const FileItemMetadata& metadata) const = 0;

  // Reserved slots: nothing calls them; their defaults answer no value / do nothing.
  [[nodiscard]] virtual StorageResult<std::optional<std::string>> spare_lookup(
      std::string_view /*key*/) const {
    return std::optional<std::string>();
  }
  [[nodiscard]] virtual StorageResult<void> spare_update(std::string_view /*key*/,
                                                         std::string_view /*value*/) const {
    return {};
  }

  // Called for a blob just before delete_blob of the same hash; failures are ignored.
  [[nodiscard]] virtual StorageResult<void> delete_blob_metadata(std::string_view /*hash*/) const {
    return {};
  }
};

using ProviderHandle = std::shared_ptr<const StorageProvider>;

// The default tree reader: each file through the provider's read_bytes.
class ReadEachFile final : public TreeReader {
 public:
  explicit ReadEachFile(const StorageProvider& provider) : provider_(provider) {}
  [[nodiscard]] StorageResult<std::vector<uint8_t>> read(std::string_view path) const override {
    return provider_.read_bytes(path);
  }

 private:
  const StorageProvider& provider_;
};

inline std::unique_ptr<TreeReader> StorageProvider::tree_reader(std::string_view /*path*/) const {
  return std::make_unique<ReadEachFile>(*this);
}

}  // namespace quillory::storage
