#include "archive/zip_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "archive/archive_text.h"
#include "archive/entry_names.h"
#include "archive/zip_entries.h"
#include "archive/zip_reader.h"

namespace quillory::archive {
namespace {

const char kLogTarget[] = "quillory_lib::zip_import";
constexpr uint64_t kInitialReadRoom = 1048576;
constexpr size_t kReadChunkBytes = 65536;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr uint32_t kProgressEntries = 50;

using Clock = std::chrono::steady_clock;

std::unexpected<ImportError> fail(ImportErrorKind kind, std::string text = {}) {
  return std::unexpected(ImportError{kind, std::move(text)});
}

struct ProgressThrottle {
  Clock::time_point last_time;
  uint32_t last_current = 0;
};

void emit_import_progress(ProgressThrottle& throttle, const ProgressSink& sink, uint32_t current,
                          uint32_t total, std::string current_file, bool forced) {
  const Clock::time_point now = Clock::now();
  const uint32_t grown = current > throttle.last_current ? current - throttle.last_current : 0;
  if (!forced && now - throttle.last_time < kProgressInterval && grown < kProgressEntries) return;
  if (sink) sink(ImportProgress{current, total, std::move(current_file)});
  throttle.last_time = now;
  throttle.last_current = current;
}

void record_skipped_entry(std::vector<SkippedEntry>& skipped, std::string path,
                          std::string reason) {
  target_logger(kLogTarget)->warn("[import-zip] entry skipped path={} reason={}", path, reason);
  if (skipped.size() < kMaxRecordedSkips) {
    skipped.push_back(SkippedEntry{std::move(path), std::move(reason)});
  }
}

// The provider's bulk-import mode for the extraction. It ends on every way out, so
// that a pool thread never carries it into unrelated later work.
class BulkImportScope {
 public:
  explicit BulkImportScope(const storage::StorageProvider& provider) : provider_(provider) {}
  ~BulkImportScope() { abort("an early end"); }
  BulkImportScope(const BulkImportScope&) = delete;
  BulkImportScope& operator=(const BulkImportScope&) = delete;

  // Makes the folder the entries go into and answers it.
  [[nodiscard]] storage::StorageResult<std::string> begin(std::string_view target) {
    auto written = provider_.begin_bulk_import(target);
    if (written) written_ = *written;
    return written;
  }
  // Makes everything written durable and puts it in place; a failure has removed it.
  [[nodiscard]] storage::StorageResult<void> finish() {
    if (!written_) return {};
    written_.reset();
    return provider_.finish_bulk_import();
  }
  // Removes what was written, after a cancel or a failure (`after` says which).
  void abort(const char* after) {
    if (!written_) return;
    const std::string written = std::move(*written_);
    written_.reset();
    if (auto removed = provider_.abort_bulk_import(written); !removed) {
      target_logger(kLogTarget)
          ->warn("[import-zip] cleanup failed after {} target={} err={}", after, written,
                 removed.error().to_display());
    }
  }

 private:
  const storage::StorageProvider& provider_;
  std::optional<std::string> written_;  // while the import is open
};

// One entry as the reader took it out of the archive.
struct TakenEntry {
  bool opened = false;  // else `error` holds the reader's text
  std::string name;
  // Set for the data of a file entry that is neither clutter nor unsafely named.
  EntryStream status = EntryStream::kDone;
  std::string error;
  std::vector<uint8_t> bytes;
};

// Opens and inflates the archive's entries in order on a thread of its own, a short
// way ahead of the worker, which takes them one by one in archive order and writes
// them: the next entries are decompressed while the last one is being written. Only
// the reader's thread touches the archive while the reader lives.
class EntryReader {
 public:
  EntryReader(zip_t* archive, uint64_t entries) : archive_(archive), entries_(entries) {
    // Without a thread of its own the reader works inside next(), one entry at a time.
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~EntryReader() {
    stopping_.store(true);
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // The next entry in archive order; call at most once per entry. The worker takes
  // what is ready as one batch and the two sides wake each other only when the other
  // waits, so that handing over thousands of small entries costs few calls.
  TakenEntry next() {
    if (!thread_.joinable()) return take(taken_++);
    if (batch_.empty()) {
      std::unique_lock lock(mutex_);
      worker_waiting_ = true;
      changed_.wait(lock, [&] { return !ready_.empty() || done_; });
      worker_waiting_ = false;
      if (ready_.empty()) return TakenEntry{false, {}, EntryStream::kDone, "reader stopped", {}};
      batch_.swap(ready_);
      ready_bytes_ = 0;
      const bool wake = reader_waiting_;
      lock.unlock();
      if (wake) changed_.notify_all();
    }
    TakenEntry entry = std::move(batch_.front());
    batch_.pop_front();
    return entry;
  }

 private:
  // Entries and bytes that may wait for the worker, on each side of the handover (the
  // batch the worker holds, and what the reader has made since); one entry always may.
  static constexpr size_t kAheadEntries = 32;
  static constexpr uint64_t kAheadBytes = 16 * 1024 * 1024;

  TakenEntry take(uint64_t index) {
    TakenEntry entry;
    ZipEntryFile file(libzip().fopen_index(archive_, index, 0));
    zip_stat_t st;
    libzip().stat_init(&st);
    if (!file || libzip().stat_index(archive_, index, 0, &st) != 0) {
      entry.error = zip_error_text(archive_);
      return entry;
    }
    entry.opened = true;
    entry.name = st.name != nullptr ? st.name : "";
    if (is_ignorable_zip_entry(entry.name) || !safe_entry_path(entry.name).ok() ||
        entry.name.ends_with('/') || entry.name.ends_with('\\')) {
      return entry;
    }
    entry.bytes.reserve(std::min<uint64_t>(st.size, kInitialReadRoom));
    const EntryStreamResult read =
        stream_entry(file.get(), st.size, kReadChunkBytes, [&](std::span<const uint8_t> piece) {
          entry.bytes.insert(entry.bytes.end(), piece.begin(), piece.end());
          // A reader that is going away need not finish a large entry.
          return !stopping_.load(std::memory_order_relaxed);
        });
    entry.status = read.status;
    entry.error = read.error;
    if (read.status != EntryStream::kDone) entry.bytes = {};
    return entry;
  }

  void run() {
    for (uint64_t i = 0; i < entries_; ++i) {
      {
        std::unique_lock lock(mutex_);
        reader_waiting_ = true;
        changed_.wait(lock, [&] {
          return stop_ || ready_.empty() ||
                 (ready_.size() < kAheadEntries && ready_bytes_ < kAheadBytes);
        });
        reader_waiting_ = false;
        if (stop_) break;
      }
      TakenEntry entry = take(i);
      const bool overflow = entry.status == EntryStream::kOverflow;
      bool wake = false;
      {
        std::lock_guard lock(mutex_);
        ready_bytes_ += entry.bytes.size();
        ready_.push_back(std::move(entry));
        wake = worker_waiting_;
      }
      if (wake) changed_.notify_all();
      // The worker gives up on an archive that lies; nothing after it is needed.
      if (overflow) break;
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

  zip_t* const archive_;
  const uint64_t entries_;
  uint64_t taken_ = 0;            // the next entry next() reads without a thread
  std::deque<TakenEntry> batch_;  // the worker's, taken from ready_
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TakenEntry> ready_;  // under mutex_
  uint64_t ready_bytes_ = 0;      // under mutex_
  bool stop_ = false;             // under mutex_
  bool done_ = false;             // under mutex_
  bool worker_waiting_ = false;   // under mutex_
  bool reader_waiting_ = false;   // under mutex_
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Answers the number of entries that count.
std::expected<uint32_t, ImportError> run_preflight(const OpenedZip& zip) {
  const auto log = target_logger(kLogTarget);
  const Clock::time_point started = Clock::now();
  const Preflight p = preflight_zip(zip.archive.get(), *zip.bytes, true);
  switch (p.verdict) {
    case PreflightVerdict::kOk:
      break;
    case PreflightVerdict::kInvalidZip:
      return fail(ImportErrorKind::kInvalidZip, p.detail);
    case PreflightVerdict::kEmpty:
      return fail(ImportErrorKind::kEmptyZip);
    case PreflightVerdict::kTooManyEntries:
      log->warn("[import-zip] preflight rejected reason=TooManyEntries entries={}", p.entries);
      return fail(ImportErrorKind::kTooManyEntries);
    case PreflightVerdict::kZipSlip:
      log->warn("[import-zip] preflight rejected reason=ZipSlip path={} detail={}", p.path,
                p.detail);
      return fail(ImportErrorKind::kZipSlip, p.path);
    case PreflightVerdict::kTooLarge:
      log->warn("[import-zip] preflight rejected reason=TooLarge bytes={}", p.total);
      return fail(ImportErrorKind::kTooLarge);
    case PreflightVerdict::kBombRatio:
      log->warn("[import-zip] preflight rejected reason=BombRatio ratio={} path={}", p.ratio,
                p.path);
      return fail(ImportErrorKind::kBombRatio);
    case PreflightVerdict::kEncrypted:
      return fail(ImportErrorKind::kEncryptedNotSupported);
  }
  log->info(
      "[import-zip] preflight entries={} effective={} uncompressed_bytes={} encrypted=false "
      "took_ms={}",
      p.entries, p.effective, p.total, millis_since(started));
  return p.effective;
}

// A write that the system or the database failed (no space, an I/O error, no
// access): the entries after it would fail alike, and an import that lists them as
// skipped would pass a half-written folder off as imported. A name the vault refuses
// fails that entry alone.
bool is_storage_failure(const storage::StorageError& e) {
  return e.kind == storage::ErrorKind::kIo || e.kind == storage::ErrorKind::kDatabase ||
         e.kind == storage::ErrorKind::kPermissionDenied;
}

std::string strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

ipc::OrderedJson ImportError::to_json() const {
  static constexpr const char* kTags[] = {"invalidZip",     "zipSlip",
                                          "bombRatio",      "tooLarge",
                                          "tooManyEntries", "encryptedNotSupported",
                                          "targetExists",   "emptyZip",
                                          "cancelled",      "io"};
  ipc::OrderedJson out = ipc::OrderedJson::object();
  out["kind"] = kTags[static_cast<int>(kind)];
  switch (kind) {
    case ImportErrorKind::kInvalidZip:
    case ImportErrorKind::kIo:
      out["reason"] = text;
      break;
    case ImportErrorKind::kZipSlip:
    case ImportErrorKind::kTargetExists:
      out["path"] = text;
      break;
    default:
      break;
  }
  return out;
}

ipc::ErrorCode ImportError::code() const {
  switch (kind) {
    case ImportErrorKind::kTargetExists:
      return ipc::ErrorCode::kAlreadyExists;
    case ImportErrorKind::kCancelled:
      return ipc::ErrorCode::kCancelled;
    case ImportErrorKind::kIo:
      return ipc::ErrorCode::kIo;
    default:
      return ipc::ErrorCode::kArchive;
  }
}

std::string ImportError::debug() const {
  static constexpr const char* kNames[] = {"InvalidZip",     "ZipSlip",
                                           "BombRatio",      "TooLarge",
                                           "TooManyEntries", "EncryptedNotSupported",
                                           "TargetExists",   "EmptyZip",
                                           "Cancelled",      "Io"};
  const std::string name = kNames[static_cast<int>(kind)];
  switch (kind) {
    case ImportErrorKind::kInvalidZip:
    case ImportErrorKind::kIo:
      return name + " { reason: " + quote_text(text) + " }";
    case ImportErrorKind::kZipSlip:
    case ImportErrorKind::kTargetExists:
      return name + " { path: " + quote_text(text) + " }";
    default:
      return name;
  }
}

void to_json(ipc::OrderedJson& out, const SkippedEntry& e) {
  out = ipc::OrderedJson::object();
  out["path"] = e.path;
  out["reason"] = e.reason;
}

void to_json(ipc::OrderedJson& out, const ImportSummary& s) {
  out = ipc::OrderedJson::object();
  out["targetPath"] = s.target_path;
  out["filesImported"] = s.files_imported;
  out["dirsImported"] = s.dirs_imported;
  out["skipped"] = s.skipped;
  out["cancelled"] = s.cancelled;
  out["elapsedMs"] = s.elapsed_ms;
}

void to_json(ipc::OrderedJson& out, const ImportProgress& p) {
  out = ipc::OrderedJson::object();
  out["current"] = p.current;
  out["total"] = p.total;
  out["currentFile"] = p.current_file;
}

std::expected<void, ImportError> check_zip_file(platform::Fs& fs, const std::string& zip_path) {
  if (auto st = fs.stat(zip_path); !st || st->type != platform::FileType::kRegular) {
    return fail(ImportErrorKind::kInvalidZip, "zip file does not exist: " + zip_path);
  }
  return {};
}

std::expected<ImportSummary, ImportError> import_zip(platform::Fs& fs, const ProgressSink& progress,
                                                     const std::string& zip_path,
                                                     const std::string& target_path,
                                                     const storage::ProviderHandle& provider,
                                                     const CancelFlag& cancel,
                                                     Clock::time_point start) {
  auto opened = open_zip(fs, zip_path);
  if (!opened) return fail(ImportErrorKind::kInvalidZip, opened.error().text);
  zip_t* archive = opened->archive.get();
  const auto counted = run_preflight(*opened);
  if (!counted) return std::unexpected(counted.error());
  const uint32_t total = *counted;

  // Any listing, even of an empty folder, means the target is taken.
  if (provider->list_directory(target_path)) {
    return fail(ImportErrorKind::kTargetExists, target_path);
  }
  BulkImportScope bulk(*provider);
  auto written_root = bulk.begin(target_path);
  if (!written_root) {
    if (written_root.error().kind == storage::ErrorKind::kAlreadyExists) {
      return fail(ImportErrorKind::kTargetExists, target_path);
    }
    return fail(ImportErrorKind::kIo,
                fmt::format("mkdir {}: {}", target_path, written_root.error().to_display()));
  }
  // Entries are written below the folder the provider chose; messages name them
  // where the user will find them, below the target.
  const std::string root = strip_trailing_slashes(*written_root);

  ProgressThrottle throttle{Clock::now(), 0};
  emit_import_progress(throttle, progress, 0, total, "", true);

  const std::string base = strip_trailing_slashes(target_path);
  const uint64_t entries = static_cast<uint64_t>(libzip().get_num_entries(archive, 0));
  ImportSummary summary;
  summary.target_path = target_path;
  uint32_t current = 0;
  EntryReader reader(archive, entries);
  for (uint64_t i = 0; i < entries; ++i) {
    if (cancel && cancel->load()) {
      target_logger(kLogTarget)
          ->warn("[import-zip] cancelled target={} extracted={}", target_path, current);
      bulk.abort("cancel");
      return fail(ImportErrorKind::kCancelled);
    }
    TakenEntry taken = reader.next();
    if (!taken.opened) {
      record_skipped_entry(summary.skipped, fmt::format("(index {})", i),
                           "zip error: " + taken.error);
      continue;
    }
    const std::string& name = taken.name;
    if (is_ignorable_zip_entry(name)) continue;
    // The preflight refused unsafe names already; this guards the write itself.
    if (SafeEntryPath safe = safe_entry_path(name); !safe.ok()) {
      record_skipped_entry(summary.skipped, name, std::move(safe.error));
      continue;
    }
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string inner =
        relative.substr(std::min(relative.find_first_not_of('/'), relative.size()));
    const std::string dest = root + "/" + inner;
    const std::string shown = base + "/" + inner;
    ++current;
    if (name.ends_with('/') || name.ends_with('\\')) {
      if (auto r = provider->create_dir_all(dest); r) {
        ++summary.dirs_imported;
      } else if (is_storage_failure(r.error())) {
        bulk.abort("failed write");
        return fail(ImportErrorKind::kIo,
                    fmt::format("mkdir {}: {}", shown, r.error().to_display()));
      } else {
        record_skipped_entry(summary.skipped, name, "mkdir: " + r.error().to_display());
      }
    } else if (taken.status == EntryStream::kOverflow) {
      // The archive lied about this entry's size, so none of its other sizes can be
      // trusted either: nothing of it stays in the vault.
      bulk.abort("abort");
      return fail(ImportErrorKind::kInvalidZip,
                  fmt::format("zip entry inflates past its recorded size: {}", name));
    } else if (taken.status != EntryStream::kDone) {
      record_skipped_entry(summary.skipped, name, "read: " + taken.error);
    } else if (auto r = provider->write_bytes(dest, taken.bytes); r) {
      ++summary.files_imported;
    } else if (is_storage_failure(r.error())) {
      bulk.abort("failed write");
      return fail(ImportErrorKind::kIo, fmt::format("write {}: {}", shown, r.error().to_display()));
    } else {
      record_skipped_entry(summary.skipped, name, "write: " + r.error().to_display());
    }
    emit_import_progress(throttle, progress, current, total, relative, false);
  }
  if (auto finished = bulk.finish(); !finished) {
    if (finished.error().kind == storage::ErrorKind::kAlreadyExists) {
      return fail(ImportErrorKind::kTargetExists, target_path);
    }
    return fail(ImportErrorKind::kIo,
                fmt::format("sync {}: {}", target_path, finished.error().to_display()));
  }
  emit_import_progress(throttle, progress, total, total, "", true);
  summary.elapsed_ms = millis_since(start);
  return summary;
}

std::expected<ImportSummary, ImportError> run_import_job(
    platform::Fs& fs, const ProgressSink& progress, const std::string& zip_path,
    const std::string& target_path, const storage::ProviderHandle& provider,
    const CancelFlag& cancel, Clock::time_point start) {
  const auto log = target_logger(kLogTarget);
  const char* storage = provider->backend_info().name == "libsql" ? "db" : "fs";
  const auto st = fs.stat(zip_path);
  const uint64_t zip_size = st ? st->size : 0;
  log->info("[import-zip] start target={} zip_size={} storage={}", target_path, zip_size, storage);
  auto result = import_zip(fs, progress, zip_path, target_path, provider, cancel, start);
  if (!result) {
    log->error("[import-zip] failed target={} reason={} elapsed_ms={}", target_path,
               result.error().debug(), millis_since(start));
    return result;
  }
  log->info("[import-zip] done target={} files={} dirs={} skipped={} elapsed_ms={} cancelled={}",
            result->target_path, result->files_imported, result->dirs_imported,
            result->skipped.size(), result->elapsed_ms, result->cancelled);
  return result;
}

}  // namespace quillory::archive
