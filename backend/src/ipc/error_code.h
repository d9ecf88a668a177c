// The closed set of codes that a rejection carries to the page beside its text.
//
// Whoever answers a call with a refusal names one of these; the text stays what the
// caller reads, and the page switches on the code instead. The first fifteen are the
// storage layer's kinds (storage::ErrorKind, by the same names); the rest name the
// refusals of the commands themselves.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace quillory::ipc {

enum class ErrorCode {
  kNotFound,
  kAlreadyExists,
  kPermissionDenied,
  kIo,
  kDatabase,
  kMigration,
  kInvalidPath,
  kWrongPassphrase,
  kEncryptionNotEnabled,
  kIncompatibleConfig,
  kBlobUnavailable,
  kMessage,  // the storage layer's error told by its text alone
  kChangedOnDisk,
  kGoneFromDisk,
  kTooLarge,
  kLocked,          // vault content asked for while the vault is locked
  kNotChosen,       // a place outside the vault the user did not choose for this use
  kNotOpenVault,    // a vault other than the one open in this run
  kInvalidArgs,     // a call whose arguments (or whose request) cannot be read
  kUnknownCommand,  // no command of that name
  kClosing,         // not run: the application is closing
  kFailed,          // the command broke off (it threw, or its answer cannot be written)
  kCancelled,       // stopped by the user's cancel
  kArchive,         // an archive refused for its content or its size (its kind tells which)
  kOther,           // any other refusal, told by its text alone
};

inline constexpr std::string_view kErrorCodeNames[] = {
    "not_found",
    "already_exists",
    "permission_denied",
    "io",
    "database",
    "migration",
    "invalid_path",
    "wrong_passphrase",
    "encryption_not_enabled",
    "incompatible_config",
    "blob_unavailable",
    "message",
    "changed_on_disk",
    "gone_from_disk",
    "too_large",
    "locked",
    "not_chosen",
    "not_open_vault",
    "invalid_args",
    "unknown_command",
    "closing",
    "failed",
    "cancelled",
    "archive",
    "other",
};
static_assert(std::size(kErrorCodeNames) == static_cast<size_t>(ErrorCode::kOther) + 1);

// The code as the wire names it: "not_found", "locked", ...
constexpr std::string_view code_name(ErrorCode code) {
  return kErrorCodeNames[static_cast<size_t>(code)];
}

// A refusal as it crosses a module boundary: its code, and its text as the caller
// reads it.
struct Refusal {
  ErrorCode code = ErrorCode::kOther;
  std::string text;
};

}  // namespace quillory::ipc
