/*
 * Builds the storage layer's error values and turns them into a sentence for display and a fixed
 * code to switch on. Every factory ends up in `of`, which sets the kind and the payload text; the
 * migration and invalid path factories then fill the one extra field that `to_display` reads for
 * their kind. Prefixes such as "IO error: " are added only on display, so a payload is passed in
 * without them. Nothing is kept between calls.
 */
#include "storage/storage_error.h"

#include <fmt/format.h>

#include "platform/fs.h"

namespace quillory::storage {
namespace {

// Leaves `path` empty and `version` 0, their defaults, so a factory whose kind shows one of them
// has to set it on the returned value.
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
      // Version 3 with the text "disk full" reads "Migration error v3: disk full".
      return fmt::format("Migration error v{}: {}", version, text);
    case ErrorKind::kInvalidPath:
      return fmt::format("Invalid path '{}': {}", path, text);
    case ErrorKind::kWrongPassphrase:
      return text.empty() ? "Wrong passphrase" : text;
    case ErrorKind::kEncryptionNotEnabled:
      // This kind and kBlobUnavailable have fixed sentences: `text` is not shown, and their
      // factories leave it empty.
      return "Encryption not enabled";
    case ErrorKind::kIncompatibleConfig:
      return "Incompatible config: " + text;
    case ErrorKind::kBlobUnavailable:
      return "Blob store is not available in this backend";
    case ErrorKind::kMessage:
      return text;
    case ErrorKind::kChangedOnDisk:
      return "Changed on disk since it was read: " + text;
    case ErrorKind::kGoneFromDisk:
      return "No longer on disk: " + text;
    case ErrorKind::kTooLarge:
      return "Too large to open here: " + text;
  }
  // Each enumerator returns above, so this is reached only by a value outside the enum. As the
  // switch has no default label, a compiler's switch warning can point out a kind that was added
  // without a case.
  return text;
}

// The views point at string literals, so they stay valid after the error value is gone. A new kind
// needs a case both here and in `to_display`.
std::string_view error_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      return "not_found";
    case ErrorKind::kAlreadyExists:
      return "already_exists";
    case ErrorKind::kPermissionDenied:
      return "permission_denied";
    case ErrorKind::kIo:
      return "io";
    case ErrorKind::kDatabase:
      return "database";
    case ErrorKind::kMigration:
      return "migration";
    case ErrorKind::kInvalidPath:
      return "invalid_path";
    case ErrorKind::kWrongPassphrase:
      return "wrong_passphrase";
    case ErrorKind::kEncryptionNotEnabled:
      return "encryption_not_enabled";
    case ErrorKind::kIncompatibleConfig:
      return "incompatible_config";
    case ErrorKind::kBlobUnavailable:
      return "blob_unavailable";
    case ErrorKind::kMessage:
      return "message";
    case ErrorKind::kChangedOnDisk:
      return "changed_on_disk";
    case ErrorKind::kGoneFromDisk:
      return "gone_from_disk";
    case ErrorKind::kTooLarge:
      return "too_large";
  }
  // The code of kMessage, matching `to_display`, which shows the bare text for an unknown kind
  // too.
  return "message";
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
// On Linux, ENOENT (2) ends up displayed as "IO error: No such file or directory (os error 2)".
StorageError StorageError::io_errno(int err) { return io(errno_text(err)); }
StorageError StorageError::database(std::string text) {
  return of(ErrorKind::kDatabase, std::move(text));
}
StorageError StorageError::migration(uint32_t version, std::string text) {
  StorageError e = of(ErrorKind::kMigration, std::move(text));
  e.version = version;
  return e;
}
// Both parameters are strings, so swapped arguments would still compile: the path comes first, and
// the reason becomes `text`.
StorageError StorageError::invalid_path(std::string path, std::string reason) {
  StorageError e = of(ErrorKind::kInvalidPath, std::move(reason));
  e.path = std::move(path);
  return e;
}
StorageError StorageError::wrong_passphrase(std::string shown) {
  return of(ErrorKind::kWrongPassphrase, std::move(shown));
}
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
StorageError StorageError::changed_on_disk(std::string shown) {
  return of(ErrorKind::kChangedOnDisk, std::move(shown));
}
StorageError StorageError::gone_from_disk(std::string shown) {
  return of(ErrorKind::kGoneFromDisk, std::move(shown));
}
// Only words the refusal; the comparison of size and limit is the caller's. The shift turns the
// limit into whole MiB, rounding down: 67108864 bytes show as 64, and a limit below 1 MiB would
// show as 0. The size stays in bytes, so a file one byte over still reads as larger, 67108865
// against 64 MiB.
StorageError StorageError::too_large(std::string_view shown, uint64_t size, uint64_t limit) {
  return of(ErrorKind::kTooLarge,
            fmt::format("{} holds {} bytes, more than the {} MiB a file may hold to be read whole",
                        shown, size, limit >> 20));
}

}  // namespace quillory::storage
