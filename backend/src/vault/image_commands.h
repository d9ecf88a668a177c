// Bodies of the image commands: reading a vault file as bytes (a database vault's
// images from its blob store), storing, deleting and promoting image blobs, and
// downloading an image from the web for the front-end.
//
// The storage bodies run while the caller holds the storage lock for the whole call,
// so a blob write, deletion or promotion never overlaps another storage command.
// Each answers its value or the rejection text the front-end sees.
//
// Thread rule: no state; the fetch may run on many threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/value_writer.h"
#include "storage/storage_provider.h"

namespace quillory::vault {

template <class T>
using CommandResult = std::expected<T, std::string>;

// The file's bytes; for a database vault whose file name carries a blob hash, the
// blob's bytes when it has any. Fails with the provider's error for a path the vault
// refuses or a file too large to read, else with "file not found or empty: {path}"
// when neither gives a byte.
[[nodiscard]] storage::StorageResult<std::vector<uint8_t>> read_file_bytes(
    const storage::StorageProvider& provider, std::string_view file_path);

[[nodiscard]] CommandResult<void> write_image_blob(const storage::StorageProvider& provider,
                                                   std::string_view hash,
                                                   std::span<const uint8_t> bytes,
                                                   std::string_view mime);

// Removes the blob's metadata (failures ignored) and then the blob; an absent blob
// is success.
[[nodiscard]] CommandResult<void> delete_image_blob(const storage::StorageProvider& provider,
                                                    std::string_view hash);

// Makes a file entry at `dest_abs_path` for the stored blob, with its content type
// and size; the bytes stay in the blob store.
[[nodiscard]] CommandResult<void> promote_image_to_file_entry(
    const storage::StorageProvider& provider, std::string_view hash,
    std::string_view dest_abs_path);

struct ImageFetchResult {
  std::vector<uint8_t> bytes;
  std::string mime;  // lower case, without parameters, always "image/..."
};

void to_json(ipc::OrderedJson& out, const ImageFetchResult& r);

struct FetchLimits {
  std::chrono::milliseconds timeout{10000};  // the whole exchange, body included
  uint64_t max_bytes = 26214400;             // declared or received
  long max_redirects = 10;
};

// GET of an http:// or https:// address (case-sensitive, nothing trimmed) with
// certificate checks on; redirects are followed to http(s) addresses only. The body
// is counted while it arrives and the download stops as soon as it passes the
// limit. Blocks the calling thread for at most `limits.timeout`.
[[nodiscard]] CommandResult<ImageFetchResult> fetch_image_bytes(std::string_view url,
                                                                const FetchLimits& limits = {});

}  // namespace quillory::vault
