#include "storage/storage_error.h"

#include <fmt/format.h>

#include <cstring>

namespace quillory::storage {

std::string StorageError::to_display() const {
  switch (kind) {
    case ErrorKind::kNotFound: return "Not found: " + text;
    case ErrorKind::kAlreadyExists: return "Already exists: " + text;
    case ErrorKind::kPermissionDenied: return "Permission denied: " + text;
    case ErrorKind::kIo: return "IO error: " + text;
    case ErrorKind::kDatabase: return "Database error: " + text;
    case ErrorKind::kMigration: return fmt::format("Migration error v{}: {}", version, text);
    case ErrorKind::kInvalidPath: return fmt::format("Invalid path '{}': {}", path, text);
    case ErrorKind::kWrongPassphrase: return "Wrong passphrase";
    case ErrorKind::kEncryptionNotEnabled: return "Encryption not enabled";
    case ErrorKind::kIncompatibleConfig: return "Incompatible config: " + text;
    case ErrorKind::kBlobUnavailable: return "Blob store is not available in this backend";
    case ErrorKind::kMessage: return text;
  }
  return text;
}

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer (possibly not `buf`).
  const char* msg = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, err);
}

StorageError StorageError::not_found(std::string text) {
  return {ErrorKind::kNotFound, std::move(text)};
}
StorageError StorageError::already_exists(std::string text) {
  return {ErrorKind::kAlreadyExists, std::move(text)};
}
StorageError StorageError::permission_denied(std::string text) {
  return {ErrorKind::kPermissionDenied, std::move(text)};
}
StorageError StorageError::io(std::string text) { return {ErrorKind::kIo, std::move(text)}; }
StorageError StorageError::io_errno(int err) { return io(errno_text(err)); }
StorageError StorageError::database(std::string text) {
  return {ErrorKind::kDatabase, std::move(text)};
}
StorageError StorageError::migration(uint32_t version, std::string text) {
  return {ErrorKind::kMigration, std::move(text), {}, version};
}
StorageError StorageError::invalid_path(std::string path, std::string reason) {
  return {ErrorKind::kInvalidPath, std::move(reason), std::move(path)};
}
StorageError StorageError::wrong_passphrase() { return {ErrorKind::kWrongPassphrase, {}}; }
StorageError StorageError::encryption_not_enabled() {
  return {ErrorKind::kEncryptionNotEnabled, {}};
}
StorageError StorageError::incompatible_config(std::string text) {
  return {ErrorKind::kIncompatibleConfig, std::move(text)};
}
StorageError StorageError::blob_unavailable() { return {ErrorKind::kBlobUnavailable, {}}; }
StorageError StorageError::message(std::string text) {
  return {ErrorKind::kMessage, std::move(text)};
}

}  // namespace quillory::storage
