// Export of one vault file, or one vault folder with everything below it, into a ZIP
// archive on the host. The vault is read only through a StorageProvider, so a folder
// vault and a database vault export alike.
//
// The archive is built in "{dest}.part" beside the destination, finished, flushed,
// synced and renamed over it: the destination is either the complete new archive or
// left as it was, and the ".part" file goes whenever the export fails. A file up to
// 32 MiB is read whole into memory before it is compressed; a larger one (past the
// text limit too) is read twice in pieces, for its checksum and then into the archive
// as it is, so memory stays small whatever its size. The export says how far it got
// and stops, removing the ".part" file, when its cancel flag is set.
//
// Thread rule: everything here is blocking; run it on the blocking pool. Several
// exports may run at once, each with its own writer and files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "archive/export_destination.h"
#include "ipc/error_code.h"
#include "ipc/value_writer.h"
#include "platform/fs.h"
#include "storage/storage_provider.h"

namespace quillory::archive {

// The bound on the sum of all exported file sizes; a total equal to it passes.
inline constexpr uint64_t kMaxExportTotalBytes = 524288000;

struct ExportSummary {
  std::string dest_path;
  uint32_t files_exported = 0;
  uint32_t dirs_exported = 0;  // the exported folder's own entry included
  uint64_t bytes_written = 0;  // size of the archive on disk; 0 when unreadable
  uint64_t elapsed_ms = 0;
};

enum class ExportErrorKind { kNotFound, kDestInvalid, kTooLarge, kEmpty, kIo, kCancelled };

struct ExportError {
  ExportErrorKind kind = ExportErrorKind::kIo;
  // `path` for kNotFound, `reason` for kDestInvalid and kIo; unused otherwise.
  std::string text;

  // {"kind":"notFound","path":"..."}, {"kind":"tooLarge"}, ...
  ipc::OrderedJson to_json() const;
  // The code the rejection carries beside it: not_found, invalid_path (kDestInvalid),
  // archive (kTooLarge, kEmpty), io or cancelled.
  ipc::ErrorCode code() const;
  // The log form: NotFound { path: "..." }, TooLarge, ...
  std::string debug() const;
};

// Keys in the order destPath, filesExported, dirsExported, bytesWritten, elapsedMs.
void to_json(ipc::OrderedJson& out, const ExportSummary& summary);

// The payload of "export-zip:progress": the bytes read so far of all the export
// reads (a streamed file counts twice), and the file being read.
struct ExportProgress {
  uint64_t current = 0;
  uint64_t total = 0;
  std::string current_file;
};
void to_json(ipc::OrderedJson& out, const ExportProgress& progress);

// Receives progress a few times a second; called on the worker's thread.
using ExportProgressSink = std::function<void(const ExportProgress&)>;
// Set by the user's cancel; read between the pieces of every file.
using ExportCancelFlag = std::shared_ptr<std::atomic<bool>>;

// The blocking worker. The archive goes to the host through `fs`; a destination that
// `rules` refuse (export_destination_problem) fails with kDestInvalid before anything
// is written. `start` is the instant the command began; `elapsed_ms` counts from it.
// A total past kMaxExportTotalBytes by the sizes the listings give fails with
// kTooLarge before anything is read.
[[nodiscard]] std::expected<ExportSummary, ExportError> export_to_zip(
    platform::Fs& fs, const storage::ProviderHandle& provider, const std::string& src_path,
    const std::string& dest_zip_path, const DestinationRules& rules,
    std::chrono::steady_clock::time_point start, const ExportProgressSink& progress = {},
    const ExportCancelFlag& cancel = {});

// The command's work once the provider handle has been copied out of the shared
// state: logs the start, runs the worker and logs its end.
[[nodiscard]] std::expected<ExportSummary, ExportError> run_export_job(
    platform::Fs& fs, const storage::ProviderHandle& provider, const std::string& src_path,
    const std::string& dest_zip_path, const DestinationRules& rules,
    std::chrono::steady_clock::time_point start, const ExportProgressSink& progress = {},
    const ExportCancelFlag& cancel = {});

}  // namespace quillory::archive
