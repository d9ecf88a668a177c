// BlobStore: the pasted and dropped images of a database vault, one file per
// image under "blobs" beside the database file, addressed by a hexadecimal hash.
//
// A store opened with a passphrase seals every blob it writes (XChaCha20-Poly1305
// under a key derived with Argon2id from the passphrase and the folder's ".salt")
// and reads every file as sealed; a store without one writes and reads plain
// records. Nothing in a file says which form it has.
//
// Thread rule: the const operations may run from many threads at once. Reads may
// overlap a write (a write appears whole through a rename); two writes or deletes
// of the same hash must not overlap, which the callers' storage lock ensures.
//
// Errors: kInvalidPath for a hash that is not at least two hexadecimal digits,
// kNotFound for reading a blob that does not exist, kMessage for everything else.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "storage/records.h"
#include "storage/storage_error.h"

namespace quillory::storage {

inline constexpr std::string_view kBlobsFolder = "blobs";

class BlobStore {
 public:
  BlobStore(BlobStore&&) noexcept;
  BlobStore& operator=(BlobStore&&) noexcept;
  ~BlobStore();

  const std::string& blobs_dir() const { return blobs_dir_; }
  // True when the store was opened with a passphrase.
  bool sealed() const { return key_ != nullptr; }

  // Stores `bytes` with their content type under `hash`, replacing an earlier blob.
  [[nodiscard]] StorageResult<void> write_blob(std::string_view hash,
                                               std::span<const uint8_t> bytes,
                                               std::string_view mime) const;
  // The stored bytes and content type; a stored type that is not UTF-8 reads as
  // "application/octet-stream".
  [[nodiscard]] StorageResult<Blob> read_blob(std::string_view hash) const;
  // Afterwards no blob is stored under `hash`; an absent blob is success.
  [[nodiscard]] StorageResult<void> delete_blob(std::string_view hash) const;
  // The hashes of every stored blob, lower-cased, in no particular order; a
  // missing blob folder holds none. Files of other names (temporary ones of an
  // unfinished write, the salt) are not blobs.
  [[nodiscard]] StorageResult<std::vector<std::string>> list_hashes() const;

 private:
  struct KeyRelease {
    void operator()(unsigned char* key) const;
  };
  using SecretKey = std::unique_ptr<unsigned char, KeyRelease>;

  friend StorageResult<BlobStore> open_blob_store(platform::Fs& fs, std::string_view folder,
                                                  std::optional<std::string_view> passphrase);
  BlobStore(platform::Fs& fs, std::string folder, SecretKey key);

  // The blobs folder (`shard` empty) or one of its shards, opened below `folder_`
  // without following a link; missing folders are made with `create`.
  platform::FsResult<platform::OpenDir> open_below(std::string_view shard, bool create) const;

  platform::Fs* fs_;
  std::string folder_;
  std::string blobs_dir_;
  // Lives in guarded memory that is wiped when the store is released; never logged.
  SecretKey key_;
};

// Opens the store in `folder`/blobs, creating the folder. Below `folder` (the
// database's own, checked by its opener) nothing is reached through a link: a linked
// "blobs" or shard folder fails the call, and a linked shard is not listed. With a passphrase (its
// bytes exactly as given; an empty one counts) the salt is read, or created on the
// first opening, and the key derived: this costs 64 MiB and a few hundred
// milliseconds, once per opening. The passphrase itself is not checked.
// REQUIRES: `fs` outlives the store.
[[nodiscard]] StorageResult<BlobStore> open_blob_store(platform::Fs& fs, std::string_view folder,
                                                       std::optional<std::string_view> passphrase);

// `blobs_dir`/SS/HASH.bin, HASH being `hash` lower-cased and SS its first two digits.
[[nodiscard]] StorageResult<std::string> blob_path_for_hash(std::string_view blobs_dir,
                                                            std::string_view hash);

// The blob hash that an image's file name carries: the trailing run of 10 to 32
// hexadecimal digits of the last segment's part before its first ".", in its own
// letter case; empty when the run is shorter or longer. Segments are split on any
// of `separators`.
std::string_view extract_blob_hash(std::string_view path, std::string_view separators = "/");

}  // namespace quillory::storage
