#include "vault/image_commands.h"

#include "storage/blob_store.h"

namespace quillory::vault {

storage::StorageResult<std::vector<uint8_t>> read_file_bytes(
    const storage::StorageProvider& provider, std::string_view file_path) {
  if (provider.backend_info().name == "libsql") {
    // The front-end sends native paths, so both separators end the folder part.
    const std::string_view hash = storage::extract_blob_hash(file_path, "/\\");
    if (!hash.empty()) {
      auto blob = provider.read_blob(hash);
      // An empty blob is a placeholder: the file row at the path is the real image.
      if (blob && !blob->bytes.empty()) return std::move(blob->bytes);
    }
  }
  auto bytes = provider.read_bytes(file_path);
  // A path the vault refuses (outside it, in its own folder) says so, as does a
  // file too large to read.
  if (!bytes && (bytes.error().kind == storage::ErrorKind::kInvalidPath ||
                 bytes.error().kind == storage::ErrorKind::kTooLarge)) {
    return std::unexpected(std::move(bytes.error()));
  }
  if (!bytes || bytes->empty()) {
    return std::unexpected(
        storage::StorageError::message("file not found or empty: " + std::string(file_path)));
  }
  return std::move(*bytes);
}

CommandResult<void> write_image_blob(const storage::StorageProvider& provider,
                                     std::string_view hash, std::span<const uint8_t> bytes,
                                     std::string_view mime) {
  auto written = provider.write_blob(hash, bytes, mime);
  if (!written) return std::unexpected(written.error().to_display());
  return {};
}

CommandResult<void> delete_image_blob(const storage::StorageProvider& provider,
                                      std::string_view hash) {
  // Metadata is a by-product of the image; a stale row must not keep the blob alive.
  (void)provider.delete_blob_metadata(hash);
  auto deleted = provider.delete_blob(hash);
  if (!deleted) return std::unexpected(deleted.error().to_display());
  return {};
}

CommandResult<void> promote_image_to_file_entry(const storage::StorageProvider& provider,
                                                std::string_view hash,
                                                std::string_view dest_abs_path) {
  auto blob = provider.read_blob(hash);
  if (!blob) return std::unexpected(blob.error().to_display());
  auto promoted = provider.promote_blob(dest_abs_path, blob->content_type, blob->bytes.size());
  if (!promoted) return std::unexpected(promoted.error().to_display());
  return {};
}

void to_json(ipc::OrderedJson& out, const ImageFetchResult& r) {
  out = ipc::OrderedJson::object();
  out["bytes"] = ipc::bytes_value(r.bytes);
  out["mime"] = r.mime;
}

}  // namespace quillory::vault
