// A StorageProvider over in-memory files for the tests of code that sits above the
// storage interface. It records the operations it is asked for, so that a test can
// tell which ones ran. Blobs go to a real BlobStore when one is given; without one
// the blob operations keep their defaults, as in a folder vault.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "db_test_support.h"
#include "platform/posix_fs.h"
#include "storage/blob_store.h"
#include "storage/storage_provider.h"

namespace quillory::test {

// The overridden operations are const, so what they log has to be mutable. The files are not: they
// change through put_file alone, and the write, move and delete operations report success without
// touching them.
class FakeProvider : public storage::StorageProvider {
 public:
  using Bytes = std::vector<uint8_t>;
  template <class T>
  using Result = storage::StorageResult<T>;

  // `blobs` (may be null) must outlive the provider.
  FakeProvider(std::string backend_name, const storage::BlobStore* blobs)
      : name_(std::move(backend_name)), blobs_(blobs) {}

  // Replaces what the path held before. The path is the key as spelled, so "/v/a.png" and
  // "/v//a.png" are two files.
  void put_file(const std::string& path, std::string_view content) {
    std::lock_guard lock(mutex_);
    files_[path] = Bytes(content.begin(), content.end());
  }
  // "read_bytes /v/a.png", "read_blob 0123456789", ... in call order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Lets a test drop the calls of its set-up and look at the later ones alone. The files stay.
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // Goes through read_bytes, so a text read is logged as "read_bytes" too. It must not take the
  // mutex itself: read_bytes locks it, and a std::mutex cannot be locked twice by one thread.
  Result<std::string> read_text(std::string_view path) const override {
    auto bytes = read_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
  }
  Result<Bytes> read_bytes(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    // Logged before the lookup, so a read of a missing file shows up in calls() as well.
    calls_.push_back("read_bytes " + std::string(path));
    auto it = files_.find(std::string(path));
    if (it == files_.end())
      return std::unexpected(storage::StorageError::not_found(std::string(path)));
    return it->second;
  }
  // Reports success, but stores and logs nothing: a later read_bytes still gives what put_file
  // left, or not_found.
  Result<bool> write_text(std::string_view, std::string_view) const override { return true; }
  Result<bool> write_bytes(std::string_view, std::span<const uint8_t>) const override {
    return true;
  }
  Result<bool> remove_file(std::string_view) const override { return true; }
  // False even for a path given to put_file; code under test that asks before it reads will not
  // get as far as the read.
  Result<bool> is_file(std::string_view) const override { return false; }
  Result<storage::DirListing> list_directory(std::string_view) const override {
    return storage::DirListing{};
  }
  Result<storage::DirListing> search(std::string_view, std::string_view) const override {
    return storage::DirListing{};
  }
  Result<storage::FileEntry> file_info(std::string_view) const override {
    return storage::FileEntry{};
  }
  Result<bool> create_dir_all(std::string_view) const override { return true; }
  Result<bool> rename_entry(std::string_view, std::string_view) const override { return true; }
  Result<bool> move_entry(std::string_view, std::string_view) const override { return true; }
  Result<bool> delete_dir_all(std::string_view) const override { return true; }
  storage::StorageInfo backend_info() const override {
    storage::StorageInfo info;
    info.name = name_;
    return info;
  }
  void flush() const override {}

  // The blob operations log first and then pass the call on, so the log also holds calls that
  // fail. The mutex is free again by the time the store runs.
  Result<void> write_blob(std::string_view hash, std::span<const uint8_t> bytes,
                          std::string_view mime) const override {
    record("write_blob " + std::string(hash));
    // The qualified name calls the base class version directly. A plain write_blob here would be
    // this override again and would never end.
    if (blobs_ == nullptr) return StorageProvider::write_blob(hash, bytes, mime);
    return blobs_->write_blob(hash, bytes, mime);
  }
  Result<storage::Blob> read_blob(std::string_view hash) const override {
    record("read_blob " + std::string(hash));
    if (blobs_ == nullptr) return StorageProvider::read_blob(hash);
    return blobs_->read_blob(hash);
  }
  Result<void> delete_blob(std::string_view hash) const override {
    record("delete_blob " + std::string(hash));
    if (blobs_ == nullptr) return StorageProvider::delete_blob(hash);
    return blobs_->delete_blob(hash);
  }
  // Only logged, as "promote_blob <dest> <mime> <size>", for example "promote_blob ab12 image/png
  // 7". It succeeds with or without a blob store and leaves the store as it is.
  Result<void> promote_blob(std::string_view dest, std::string_view mime,
                            uint64_t size) const override {
    record("promote_blob " + std::string(dest) + " " + std::string(mime) + " " +
           std::to_string(size));
    return {};
  }
  // Fails each time, after logging the call: a caller that let this error decide its own result
  // would show it in the test.
  Result<void> delete_blob_metadata(std::string_view hash) const override {
    record("delete_blob_metadata " + std::string(hash));
    return std::unexpected(storage::StorageError::database("ignored by the caller"));
  }
  // Success with an empty optional, which says that the item has no metadata; an error would say
  // that it could not be read.
  Result<std::optional<storage::FileItemMetadata>> get_item_metadata(
      std::string_view) const override {
    return std::optional<storage::FileItemMetadata>();
  }
  Result<void> set_item_metadata(std::string_view,
                                 const storage::FileItemMetadata&) const override {
    return {};
  }

 private:
  // Takes the mutex itself, so it must not be called with the mutex held.
  void record(std::string call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  const std::string name_;
  const storage::BlobStore* const blobs_;

  mutable std::mutex mutex_;
  std::map<std::string, Bytes> files_;      // GUARDED_BY(mutex_)
  mutable std::vector<std::string> calls_;  // GUARDED_BY(mutex_)
};

// A plain blob store in a fresh temporary folder.
struct TempBlobStore {
  TempBlobStore() {
    // A constructor cannot use the ASSERT macros, which return a value expression. The failure is
    // added by hand and `store` stays empty, so a test has to check it before use.
    auto opened = storage::open_blob_store(fs, dir.path().string(), std::nullopt);
    if (!opened) {
      ADD_FAILURE() << opened.error().to_display();
      return;
    }
    store.emplace(std::move(*opened));
  }

  // The order matters: the constructor body needs the folder and the file system, and since
  // members are destroyed in reverse, the store goes before both.
  storage::testing::TempDir dir;
  platform::PosixFs fs;
  std::optional<storage::BlobStore> store;
};

}  // namespace quillory::test
