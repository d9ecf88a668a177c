// The storage layer's error value and its display texts.
//
// Every storage operation answers either its value or a StorageError; nothing
// throws across the storage interface. Callers that answer the front-end show
// `to_display()` with nothing added, and hand `code()` beside it, so that the page
// can tell the kinds apart without reading the text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillory::storage {

// The kinds in their fixed order; there is deliberately no "ok" member.
enum class ErrorKind {
  kNotFound,              // "Not found: {}"
  kAlreadyExists,         // "Already exists: {}"
  kPermissionDenied,      // "Permission denied: {}"
  kIo,                    // "IO error: {}"
  kDatabase,              // "Database error: {}"
  kMigration,             // "Migration error v{}: {}"
  kInvalidPath,           // "Invalid path '{}': {}"
  kWrongPassphrase,       // "Wrong passphrase"
  kEncryptionNotEnabled,  // "Encryption not enabled"
  kIncompatibleConfig,    // "Incompatible config: {}"
  kBlobUnavailable,       // "Blob store is not available in this backend"
  kMessage,               // the text alone
  // A note's write refused: it changed on disk since the app read it, or it is no
  // longer there (removed or moved by someone else).
  kChangedOnDisk,  // "Changed on disk since it was read: {}"
  kGoneFromDisk,   // "No longer on disk: {}"
  // A file larger than a command reads whole (see kTextLimitBytes).
  kTooLarge,  // "Too large to open here: {}"
};

// The kind's name as the page switches on it: "not_found", "already_exists",
// "permission_denied", "io", "database", "migration", "invalid_path",
// "wrong_passphrase", "encryption_not_enabled", "incompatible_config",
// "blob_unavailable", "message", "changed_on_disk", "gone_from_disk", "too_large".
std::string_view error_code(ErrorKind kind);

struct StorageError {
  ErrorKind kind = ErrorKind::kMessage;
  std::string text;      // the payload text (the reason, for kInvalidPath)
  std::string path;      // kInvalidPath only
  uint32_t version = 0;  // kMigration only

  std::string to_display() const;
  std::string_view code() const { return error_code(kind); }

  static StorageError not_found(std::string text);
  static StorageError already_exists(std::string text);
  static StorageError permission_denied(std::string text);
  // `text` is the operating system's error text, see errno_text().
  static StorageError io(std::string text);
  // An Io error for `err` (an errno value): "strerror (os error N)".
  static StorageError io_errno(int err);
  static StorageError database(std::string text);
  static StorageError migration(uint32_t version, std::string text);
  static StorageError invalid_path(std::string path, std::string reason);
  // Shown as "Wrong passphrase", or as `shown` where a command has words of its own
  // for it ("Incorrect passphrase").
  static StorageError wrong_passphrase(std::string shown = "");
  static StorageError encryption_not_enabled();
  static StorageError incompatible_config(std::string text);
  static StorageError blob_unavailable();
  static StorageError message(std::string text);
  // `shown` is the note's path as the caller gave it.
  static StorageError changed_on_disk(std::string shown);
  static StorageError gone_from_disk(std::string shown);
  // `shown` holds `size` bytes, more than `limit`.
  static StorageError too_large(std::string_view shown, uint64_t size, uint64_t limit);
};

// The operating system's message for `err`, then " (os error N)".
std::string errno_text(int err);

template <class T>
using StorageResult = std::expected<T, StorageError>;

// Returns early from the enclosing function with the error of `expr` (a
// StorageResult), or binds nothing on success. Use for StorageResult<void> calls.
#define QUILLORY_TRY(expr)                                             \
  do {                                                                 \
    auto quillory_try_result_ = (expr);                                \
    if (!quillory_try_result_) {                                       \
      return std::unexpected(std::move(quillory_try_result_.error())); \
    }                                                                  \
  } while (0)

}  // namespace quillory::storage
