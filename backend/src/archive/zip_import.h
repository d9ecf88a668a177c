// Import of a ZIP archive from the host into a new vault folder, written through the
// active StorageProvider so that a folder vault and a database vault fill alike.
//
// Archives may be hostile. A preflight over the central directory refuses the whole
// archive (too many entries, too many bytes, a suspicious compression ratio, an
// unsafe name or a link, encryption) before anything is written. While extracting,
// the bytes that actually come out of each entry are counted: an entry that inflates
// past the size it declares aborts the import and removes the target folder again,
// so the preflight's limits hold for what is written, not only for what is claimed.
// A write that the system fails (no space, an I/O error) ends the import with kIo and
// the system's text, and what was written is removed; an entry that cannot be read
// or whose name the vault refuses is recorded as skipped and the import goes on. The
// user's cancel ends it and removes what was written.
//
// The entries are written in the provider's bulk-import mode: a folder vault fills a
// hidden staging folder beside the target, syncs it to the disk once at the end and
// renames it into place; a database vault writes everything in one transaction.
// When that final step fails, the import cannot vouch for its files and fails with
// kIo, leaving nothing; a target taken meanwhile fails with kTargetExists.
//
// Thread rule: import_zip blocks; run it on the blocking pool. The cancel flag is the
// only state shared with other threads. Inside, one helper thread inflates the next
// entries while the worker writes the current one; every provider call stays on the
// worker's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipc/error_code.h"
#include "ipc/value_writer.h"
#include "platform/fs.h"
#include "storage/storage_provider.h"

namespace quillory::archive {

struct SkippedEntry {
  std::string path;  // the entry name, or "(index N)" when the entry could not be opened
  std::string reason;
};

// Only the first kMaxRecordedSkips skipped entries are kept; all are logged.
inline constexpr size_t kMaxRecordedSkips = 100;

struct ImportSummary {
  std::string target_path;
  uint32_t files_imported = 0;
  uint32_t dirs_imported = 0;  // folder entries created (implied parents not counted)
  std::vector<SkippedEntry> skipped;
  bool cancelled = false;  // always false: a cancel ends with ImportErrorKind::kCancelled
  uint64_t elapsed_ms = 0;
};

// The payload of "import-zip:progress".
struct ImportProgress {
  uint32_t current = 0;
  uint32_t total = 0;
  std::string current_file;
};

enum class ImportErrorKind {
  kInvalidZip,  // `text`: reason
  kZipSlip,     // `text`: the entry name
  kBombRatio,
  kTooLarge,
  kTooManyEntries,
  kEncryptedNotSupported,
  kTargetExists,  // `text`: the target path
  kEmptyZip,
  kCancelled,
  kIo,  // `text`: reason
};

struct ImportError {
  ImportErrorKind kind = ImportErrorKind::kIo;
  std::string text;

  ipc::OrderedJson to_json() const;
  // The code the rejection carries beside it: already_exists (kTargetExists), io,
  // cancelled, or archive for every refusal of the archive's content or size.
  ipc::ErrorCode code() const;
  std::string debug() const;
};

void to_json(ipc::OrderedJson& out, const SkippedEntry& entry);
void to_json(ipc::OrderedJson& out, const ImportSummary& summary);
void to_json(ipc::OrderedJson& out, const ImportProgress& progress);

// Receives each progress event; called on the worker's thread.
using ProgressSink = std::function<void(const ImportProgress&)>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Fails with kInvalidZip "zip file does not exist: {}" unless `zip_path` is an
// existing regular file (links followed).
[[nodiscard]] std::expected<void, ImportError> check_zip_file(platform::Fs& fs,
                                                              const std::string& zip_path);

// The blocking worker. The flag is read before each entry.
[[nodiscard]] std::expected<ImportSummary, ImportError> import_zip(
    platform::Fs& fs, const ProgressSink& progress, const std::string& zip_path,
    const std::string& target_path, const storage::ProviderHandle& provider,
    const CancelFlag& cancel, std::chrono::steady_clock::time_point start);

// The command's work once the zip file was checked and the provider handle copied out
// of the shared state: logs the start, runs the worker and logs its end.
[[nodiscard]] std::expected<ImportSummary, ImportError> run_import_job(
    platform::Fs& fs, const ProgressSink& progress, const std::string& zip_path,
    const std::string& target_path, const storage::ProviderHandle& provider,
    const CancelFlag& cancel, std::chrono::steady_clock::time_point start);

}  // namespace quillory::archive
