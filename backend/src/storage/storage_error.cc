#include "storage/storage_error.h"

#include <fmt/format.h>

#include "platform/fs.h"

namespace quillory::storage {
namespace {

StorageError of(ErrorKind kind, std::string text) {
  StorageError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

}  // namespace

std::string StorageError::to_display() const {
  switch (kind) {
    case ErrorKind::kNotFound:
      return "Not found: " + text;
    case ErrorKind::kAlreadyExists:
      return "Already exists: " + text;
    case ErrorKind::kPermissionDenied:
      return "Permission denied: " + text;
    case ErrorKind::kIo:
      return "IO error: " + text;
    case ErrorKind::kDatabase:
      return "Database error: " + text;
    case ErrorKind::kMigration:
      return fmt::format("Migration error v{}: {}", version, text);
    case ErrorKind::kInvalidPath:
      return fmt::format("Invalid path '{}': {}", path, text);
    case ErrorKind::kWrongPassphrase:
      return "Wrong passphrase";
    case ErrorKind::kEncryptionNotEnabled:
      return "Encryption not enabled";
    case ErrorKind::kIncompatibleConfig:
      return "Incompatible config: " + text;
    case ErrorKind::kBlobUnavailable:
      return "Blob store is not available in this backend";
    case ErrorKind::kMessage:
      return text;
  }
  return text;
}

std::string errno_text(int err) { return platform::errno_text(err); }

StorageError StorageError::not_found(std::string text) {
  return of(ErrorKind::kNotFound, std::move(text));
}
StorageError StorageError::already_exists(std::string text) {
  return of(ErrorKind::kAlreadyExists, std::move(text));
}
StorageError StorageError::permission_denied(std::string text) {
  return of(ErrorKind::kPermissionDenied, std::move(text));
}
StorageError StorageError::io(std::string text) { return of(ErrorKind::kIo, std::move(text)); }
StorageError StorageError::io_errno(int err) { return io(errno_text(err)); }
StorageError StorageError::database(std::string text) {
  return of(ErrorKind::kDatabase, std::move(text));
}
StorageError StorageError::migration(uint32_t version, std::string text) {
  StorageError e = of(ErrorKind::kMigration, std::move(text));
  e.version = version;
  return e;
}
StorageError StorageError::invalid_path(std::string path, std::string reason) {
  StorageError e = of(ErrorKind::kInvalidPath, std::move(reason));
  e.path = std::move(path);
  return e;
}
StorageError StorageError::wrong_passphrase() { return of(ErrorKind::kWrongPassphrase, ""); }
StorageError StorageError::encryption_not_enabled() {
  return of(ErrorKind::kEncryptionNotEnabled, "");
}
StorageError StorageError::incompatible_config(std::string text) {
  return of(ErrorKind::kIncompatibleConfig, std::move(text));
}
StorageError StorageError::blob_unavailable() { return of(ErrorKind::kBlobUnavailable, ""); }
StorageError StorageError::message(std::string text) {
  return of(ErrorKind::kMessage, std::move(text));
}

}  // namespace quillory::storage
