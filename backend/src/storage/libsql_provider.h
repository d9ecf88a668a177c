// LibsqlProvider: the storage backend of a vault kept in one SQLite database
// file ("quillory.db" in the vault's ".quillory" folder), optionally encrypted.
//
// The folder tree lives in the table `files` as an adjacency list; no path is
// stored. Callers pass absolute path texts, which are mapped to vault paths
// (storage/vault_path.h) before the connection mutex is taken; every operation
// then holds the mutex from its first lookup to its last statement, and every
// operation that changes rows does so in one transaction.
//
// Thread rule: all operations may be called from any thread at once; on a
// runtime worker the thread is handed back to the runtime while it waits.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "storage/blob_store.h"
#include "storage/sqlite.h"
#include "storage/storage_provider.h"
#include "storage/vault_path.h"

namespace quillory::storage {

namespace libsql {
struct SearchCache;
}

// What an export of the vault to a folder did.
struct FolderExport {
  uint32_t files_exported = 0;  // files written, image blobs among them
  uint32_t dirs_exported = 0;   // folder rows written, and folders made for images
  // Entries left out because writing them would leave the target folder, pass
  // through a symbolic link there or reach the database's own folder: each as
  // "{vault path or row}: {reason}". Also logged as warnings.
  std::vector<std::string> skipped;
  // A plan only: the files in the target that the export would write over with
  // other bytes, as paths relative to it, sorted.
  std::vector<std::string> replaced;
};

class LibsqlProvider final : public StorageProvider {
 public:
  ~LibsqlProvider() override;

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
  // Folds the write-ahead log back into the database file; failures are ignored.
  void flush() const override;

  // The image blobs of the store beside the database file; no lock, no SQL.
  [[nodiscard]] StorageResult<void> write_blob(std::string_view hash,
                                               std::span<const uint8_t> bytes,
                                               std::string_view content_type) const override;
  [[nodiscard]] StorageResult<Blob> read_blob(std::string_view hash) const override;
  [[nodiscard]] StorageResult<void> delete_blob(std::string_view hash) const override;
  // Makes a file entry at `dest_path` (creating missing folders) with the blob's
  // content type and size; an existing entry keeps its stored bytes.
  [[nodiscard]] StorageResult<void> promote_blob(std::string_view dest_path,
                                                 std::string_view content_type,
                                                 uint64_t byte_count) const override;

  [[nodiscard]] StorageResult<std::optional<FileItemMetadata>> get_item_metadata(
      std::string_view path) const override;
  [[nodiscard]] StorageResult<void> set_item_metadata(
      std::string_view path, const FileItemMetadata& metadata) const override;

  // An archive import is one transaction: begin opens it (and creates `target` in
  // it), the importing thread's writes join it, finish commits it and abort rolls
  // it back, so a failure or a crash at any point leaves nothing of the import.
  // Meanwhile other threads read as usual (they see the import's rows) and their
  // writes wait for the import to end.
  [[nodiscard]] StorageResult<std::string> begin_bulk_import(
      std::string_view target) const override;
  [[nodiscard]] StorageResult<void> finish_bulk_import() const override;
  [[nodiscard]] StorageResult<void> abort_bulk_import(std::string_view written) const override;

  // Stores `content` at `path`, creating missing parent folders; a new file's
  // content type is "text/plain" when `is_text`, else taken from its name.
  [[nodiscard]] StorageResult<void> write_file_entry(std::string_view path,
                                                     std::span<const uint8_t> content,
                                                     bool is_text) const;

  // The content of a file handed over a piece at a time: `source` calls its sink
  // with each piece in order (the sink answers false to stop it) and answers whether
  // it could read them all.
  using PieceSink = std::function<bool(std::span<const uint8_t>)>;
  using PieceSource = std::function<StorageResult<void>(const PieceSink& sink)>;
  // As write_file_entry, for a file of `size` bytes that is never held whole: its
  // pieces are written into the stored value in place. Such a file is past the text
  // limit, so the search index holds its name only. A source that gives another
  // number of bytes fails the write, which then leaves nothing.
  [[nodiscard]] StorageResult<void> write_streamed_entry(std::string_view path, uint64_t size,
                                                         bool is_text,
                                                         const PieceSource& source) const;

  // As flush(), but a failed checkpoint is logged.
  void checkpoint_wal() const;

  // Writes into the database during build(); the same checks, results and errors as
  // the provider's create_dir_all() and write_file_entry(), without a transaction
  // of their own. The entries already in the database are looked up once, when the
  // build starts; those written since are remembered, so a new entry needs no lookup.
  // New files are held back and stored a batch at a time: the search index takes
  // every statement that writes a row into it as a point to save its pending
  // words, and storing batches keeps those points few.
  class Builder {
   public:
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    [[nodiscard]] StorageResult<void> create_dir_all(std::string_view path);
    [[nodiscard]] StorageResult<void> write_file_entry(std::string_view path,
                                                       std::span<const uint8_t> content,
                                                       bool is_text);
    [[nodiscard]] StorageResult<void> write_streamed_entry(std::string_view path, uint64_t size,
                                                           bool is_text, const PieceSource& source);

   private:
    friend class LibsqlProvider;
    // A row of `files`, stored or held back.
    struct Known {
      int64_t id = 0;  // a folder's row id; the holding row of a file held back
      bool is_dir = false;
      bool held = false;
    };
    Builder(const LibsqlProvider& provider, const Connection& conn, size_t batch_files)
        : provider_(provider), conn_(conn), batch_files_(batch_files) {}
    // Prepares the holding table and its statements and reads the existing rows.
    [[nodiscard]] StorageResult<void> start();
    // Creates the folders of `parts` that are missing; answers the last one's id (0
    // for the root).
    [[nodiscard]] StorageResult<int64_t> folder(std::span<const std::string> parts,
                                                std::string_view caller_path);
    // Stores the files held back, in the order they were written.
    [[nodiscard]] StorageResult<void> store_held();
    // Stores what is still held back and removes the holding table.
    [[nodiscard]] StorageResult<void> finish();

    const LibsqlProvider& provider_;
    const Connection& conn_;
    const size_t batch_files_;
    // Keyed by the parent's id (0 for the root), "/" and the name.
    std::unordered_map<std::string, Known> known_;
    Statement hold_;
    Statement rehold_;
    std::vector<Known*> held_;  // the files held back, in `known_`
    size_t held_bytes_ = 0;
    std::optional<StorageError> failed_;  // a batch that could not be stored
  };

  // Fills a database file that is being made from nothing: `fill` writes through a
  // Builder, all in one transaction. Only for a file that nothing else has open and
  // that the caller deletes when this or `fill` fails: while `fill` runs nothing is
  // synced and the rollback journal is kept in memory, so a crash leaves a broken
  // file. On success the connection is back to write-ahead logging with full syncs
  // and the file is on disk. Failures: "Database error: {}" (SQL, storing a batch
  // among them), "IO error: {}" (the final sync), or the poisoned-lock text.
  // New files are stored in batches of `batch_files` files (fewer when they hold
  // many bytes).
  [[nodiscard]] StorageResult<void> build(const std::function<void(Builder&)>& fill,
                                          size_t batch_files = 4096) const;

  // Writes the whole vault out below the absolute folder `target` (created
  // when missing, but not for an empty vault): every folder, every file with
  // its stored bytes, and every image blob: a promoted image gets its blob's
  // bytes, an image that a note shows as "/_images/..." is written at that
  // path, and any other blob goes to "_images/HASH.EXT". A file already in the
  // target is replaced by rename when the export writes that name; everything
  // else there is left alone. Nothing is written outside `target`, no symbolic
  // link below it is followed (`target` itself may be one) and nothing goes
  // into the database's own folder: such entries are skipped and listed.
  // A write that fails does not stop the others; afterwards the export fails
  // with "Could not export {vault path}: {system message}" for the first one,
  // followed by " (and N more)" when others failed too. A relative `target`
  // fails with "Invalid path '{}': not an absolute folder path", a target in the
  // database's own folder with "Invalid path '{}': the vault's own folder cannot
  // take an export", a database failure stops the export with "Database error:
  // {}", a poisoned connection with the poisoned-lock text. Holds the connection
  // mutex for its whole run.
  [[nodiscard]] std::expected<FolderExport, std::string> export_to_directory(
      std::string_view target) const;
  // What export_to_directory(target) would do, without writing anything: the same
  // counts, skips and failures, and the files it would replace.
  [[nodiscard]] std::expected<FolderExport, std::string> plan_export_to_directory(
      std::string_view target) const;

  // One file row as a comparison with a folder needs it.
  struct StoredFile {
    std::string path;          // vault-relative, "a/b.md"
    int64_t id = 0;            // its row, for stored_content
    uint64_t size = 0;         // of its content
    int64_t updated_secs = 0;  // when the row last changed, Unix seconds
  };
  // Every file row whose place is one a folder could hold (see export_to_directory).
  // Holds the connection mutex for the one query.
  [[nodiscard]] StorageResult<std::vector<StoredFile>> stored_files() const;
  // The stored bytes of the file row `id`.
  [[nodiscard]] StorageResult<std::vector<uint8_t>> stored_content(int64_t id) const;

  const std::string& db_path() const { return db_path_; }

 private:
  friend StorageResult<std::unique_ptr<LibsqlProvider>> open_libsql_provider(
      platform::Fs& fs, std::string db_path, std::optional<std::string> passphrase,
      std::string vault_root);
  LibsqlProvider(platform::Fs& fs, std::string db_path, std::string vault_root, BlobStore blobs,
                 Connection conn);

  // Runs `body` with the connection under the mutex (after handing the thread
  // back to its runtime, if any). A body that ends by an exception poisons the
  // mutex: later operations fail with "poisoned lock: another task failed
  // inside" instead of trusting a connection left in an unknown state.
  template <class T, class Body>
  StorageResult<T> with_connection(Body&& body) const;
  // As with_connection, for a body that changes rows: while an archive import of
  // another thread holds the connection's transaction open, it first waits for the
  // import to end, so that the import's rollback can never take its change along.
  template <class T, class Body>
  StorageResult<T> with_writer(Body&& body) const;
  template <class T, class Body>
  StorageResult<T> run_locked(bool writes, Body&& body) const;
  // The vault path of `path` for an operation that changes the entry there: the
  // root and the vault's own folder fail with "Invalid path".
  [[nodiscard]] StorageResult<std::string> changeable_vault_path(std::string_view path) const;
  // Fails with "Invalid path" when a name below the root in `path` holds "\".
  [[nodiscard]] StorageResult<void> check_new_names(std::string_view path) const;
  // Ends the calling thread's archive import: commits its transaction, or rolls
  // it back. Nothing to end is success.
  [[nodiscard]] StorageResult<void> end_bulk_import(bool commit) const;
  [[nodiscard]] std::expected<FolderExport, std::string> export_or_plan(std::string_view target,
                                                                        bool plan_only) const;
  // The checkpoint shared by flush() and checkpoint_wal().
  [[nodiscard]] StorageResult<void> checkpoint() const;

  // Where write_file_entry() puts a file: its parent folders from the root down,
  // its name and the content type a new row gets.
  struct FileTarget {
    std::vector<std::string> parent_parts;
    std::string name;
    std::string_view mime;
  };
  [[nodiscard]] StorageResult<FileTarget> file_target(std::string_view path, bool is_text) const;
  // The folders create_dir_all() makes at `path`; absent for the root.
  [[nodiscard]] StorageResult<std::optional<std::vector<std::string>>> dir_target(
      std::string_view path) const;
  // Stores the file at `target` inside the caller's transaction.
  [[nodiscard]] static StorageResult<void> store_file(const Connection& conn,
                                                      const FileTarget& target,
                                                      std::span<const uint8_t> content,
                                                      std::string_view caller_path);
  // As store_file, from `source` in pieces (write_streamed_entry); answers the row.
  [[nodiscard]] static StorageResult<int64_t> store_streamed_file(const Connection& conn,
                                                                  const FileTarget& target,
                                                                  uint64_t size,
                                                                  const PieceSource& source,
                                                                  std::string_view caller_path);

  platform::Fs& fs_;
  const std::string db_path_;
  const std::string vault_root_;
  const VaultPathMap paths_;
  const BlobStore blobs_;

  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;  // GUARDED_BY(mutex_)
  Connection conn_;                // GUARDED_BY(mutex_)
  // The archive import under way, if any: its thread and the transaction that
  // holds all of its writes.
  mutable std::optional<std::thread::id> bulk_thread_;  // GUARDED_BY(mutex_)
  mutable std::optional<Transaction> bulk_tx_;          // GUARDED_BY(mutex_)
  mutable std::condition_variable bulk_ended_;          // signalled under mutex_
  // The search's statements, made on the first search; destroyed before the
  // connection they were prepared on.
  mutable std::unique_ptr<libsql::SearchCache> search_;  // GUARDED_BY(mutex_)
};

// Opens (creating when missing) the database at `db_path`, brings it to the
// latest schema (after a backup copy when an upgrade is due) and switches it to
// write-ahead logging; the blob store is opened in the database's folder with
// the same passphrase. `vault_root` is the folder whose absolute paths the
// provider serves. Errors: kWrongPassphrase for a passphrase that does not open the
// file (shown as "DB connect failed: file is not a database"), else kMessage with
// the texts of open_libsql_database, the blob store's display text, "DB connect
// failed: {}", those of run_migrations, and "WAL pragma failed: {}".
// REQUIRES: `fs` outlives the provider.
[[nodiscard]] StorageResult<std::unique_ptr<LibsqlProvider>> open_libsql_provider(
    platform::Fs& fs, std::string db_path, std::optional<std::string> passphrase,
    std::string vault_root);

}  // namespace quillory::storage
