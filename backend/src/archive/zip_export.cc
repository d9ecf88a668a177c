#include "archive/zip_export.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "archive/archive_text.h"
#include "archive/export_destination.h"
#include "archive/zip_writer.h"
#include "platform/parallel.h"
#include "platform/text.h"

namespace quillory::archive {
namespace {

const char kLogTarget[] = "quillory_lib::zip_export";

struct ExportCounters {
  uint64_t total_bytes = 0;
  uint32_t file_count = 0;
  uint32_t dir_count = 0;
};

std::unexpected<ExportError> fail(ExportErrorKind kind, std::string text = {}) {
  return std::unexpected(ExportError{kind, std::move(text)});
}

std::unexpected<ExportError> io(std::string reason) {
  return fail(ExportErrorKind::kIo, std::move(reason));
}

std::string base_name(std::string_view src) {
  while (!src.empty() && (src.back() == '/' || src.back() == '\\')) src.remove_suffix(1);
  const size_t sep = src.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? src : src.substr(sep + 1));
}

// Files are read and compressed ahead of the writer, side by side, in chunks of at
// most this many files and (by the sizes that the listing gave) bytes; the writer
// then adds them in archive order. A larger file forms a chunk of its own.
constexpr size_t kAheadFiles = 256;
constexpr uint64_t kAheadBytes = 32 * 1024 * 1024;

// A file larger than what is read ahead is streamed instead, in pieces of this size.
constexpr uint64_t kStreamedPast = kAheadBytes;
constexpr size_t kStreamPiece = size_t{1} << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// One entry of the archive, in archive order, as the walk found it.
struct PlannedEntry {
  std::string name;  // a folder's without its trailing "/"
  std::string path;  // a file's path in the provider
  uint64_t listed_size = 0;
  bool is_dir = false;
  bool streamed() const { return !is_dir && listed_size > kStreamedPast; }
};

// How far the export's reads got, told a few times a second once it has run for a
// while (a quick export tells nothing), and the user's cancel.
class ExportRun {
 public:
  ExportRun(const ExportProgressSink& sink, const ExportCancelFlag& cancel, uint64_t total)
      : sink_(sink), cancel_(cancel), total_(total), told_(std::chrono::steady_clock::now()) {}

  bool cancelled() const { return cancel_ && cancel_->load(); }
  // `bytes` more were read of `file`; `last` tells the end of an export told before.
  void advance(uint64_t bytes, const std::string& file, bool last = false) {
    done_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (!sink_ || (last ? !telling_ : now - told_ < kProgressInterval)) return;
    told_ = now;
    telling_ = true;
    sink_(ExportProgress{std::min(done_, total_), total_, file});
  }

 private:
  const ExportProgressSink& sink_;
  const ExportCancelFlag& cancel_;
  const uint64_t total_;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point told_;  // the start, until something is told
  bool telling_ = false;
};

// What the reads of `plan` come to: each file's size, a streamed one's twice.
uint64_t read_total(const std::vector<PlannedEntry>& plan) {
  uint64_t total = 0;
  for (const PlannedEntry& e : plan) {
    if (!e.is_dir) total += e.streamed() ? 2 * e.listed_size : e.listed_size;
  }
  return total;
}

// A file read and compressed ahead of the writer.
struct ReadAhead {
  std::vector<uint8_t> bytes;
  std::expected<ZipWriter::PreparedFile, ExportError> prepared = std::unexpected(ExportError{});
};

[[nodiscard]] std::expected<void, ExportError> add_file_to_zip(
    ZipWriter& zip, const std::string& name, std::span<const uint8_t> bytes,
    const ZipWriter::PreparedFile& prepared, ExportCounters& counters) {
  counters.total_bytes = bytes.size() > UINT64_MAX - counters.total_bytes
                             ? UINT64_MAX
                             : counters.total_bytes + bytes.size();
  if (counters.total_bytes > kMaxExportTotalBytes) return fail(ExportErrorKind::kTooLarge);
  if (auto r = zip.add_prepared(name, prepared, bytes); !r) {
    const char* what = r.error().stage == ZipWriter::FileStage::kStart ? "zip file" : "write";
    return io(fmt::format("{} {}: {}", what, name, r.error().text));
  }
  ++counters.file_count;
  return {};
}

// Plans the folder's entry and everything below it into `plan`, depth first: in each
// folder, all sub-folders, each followed by its whole subtree, then its files. Stops
// at the first folder that cannot be listed; the entries planned before it still
// come first, as they would have been written before that listing.
[[nodiscard]] std::expected<void, ExportError> add_dir_to_zip(
    const storage::StorageProvider& provider, const std::string& folder_path,
    const std::string& prefix, std::vector<PlannedEntry>& plan) {
  plan.push_back(PlannedEntry{prefix, {}, 0, true});
  // Names and sizes are all the plan needs; the files are read when they are written.
  auto listing = provider.list_entries(folder_path);
  if (!listing)
    return io(fmt::format("read dir {}: {}", folder_path, listing.error().to_display()));

  struct Child {
    const storage::FileEntry* entry;
    std::string key;
  };
  std::vector<Child> children;
  for (const storage::FileEntry& entry : listing->files) {
    if (entry.file_name.starts_with('.')) continue;
    // A link to a folder, a pipe or a device has no content an archive could hold;
    // reading a pipe would block and following a folder link could loop.
    if (!entry.is_dir && !entry.is_file) {
      target_logger(kLogTarget)
          ->warn("[export-zip] skipped {}: neither a file nor a folder", entry.file_path);
      continue;
    }
    children.push_back(Child{&entry, platform::lower_utf8(entry.file_name)});
  }
  // Folders first, then by lower-cased name; equal keys keep the provider's order.
  std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
    if (a.entry->is_dir != b.entry->is_dir) return a.entry->is_dir;
    return a.key < b.key;
  });
  for (const Child& child : children) {
    std::string name = prefix + "/" + child.entry->file_name;
    if (child.entry->is_dir) {
      if (auto r = add_dir_to_zip(provider, child.entry->file_path, name, plan); !r) return r;
    } else {
      plan.push_back(PlannedEntry{std::move(name), child.entry->file_path, child.entry->size});
    }
  }
  return {};
}

// One pass over a streamed file: its pieces to `piece`, the cancel asked between them.
[[nodiscard]] std::expected<void, ExportError> stream_pass(
    const storage::StorageProvider& provider, const PlannedEntry& e, ExportRun& run,
    const std::function<std::expected<void, ExportError>(std::span<const uint8_t>)>& piece) {
  std::expected<void, ExportError> step;
  auto read = provider.read_chunks(e.path, kStreamPiece, [&](std::span<const uint8_t> bytes) {
    if (run.cancelled()) {
      step = fail(ExportErrorKind::kCancelled);
      return false;
    }
    step = piece(bytes);
    run.advance(bytes.size(), e.name);
    return step.has_value();
  });
  if (!read) return io(fmt::format("read {}: {}", e.path, read.error().to_display()));
  return step;
}

// A file too large to hold: its checksum and size from a first read, then the file
// stored from a second, which must find the same bytes.
[[nodiscard]] std::expected<void, ExportError> add_streamed_file(
    const storage::StorageProvider& provider, ZipWriter& zip, const PlannedEntry& e,
    ExportCounters& counters, ExportRun& run) {
  uint32_t crc = 0;
  uint64_t size = 0;
  auto summed = stream_pass(provider, e, run, [&](std::span<const uint8_t> bytes) {
    crc = ZipWriter::crc_of(crc, bytes);
    size += bytes.size();
    if (size > kMaxExportTotalBytes)
      return std::expected<void, ExportError>(fail(ExportErrorKind::kTooLarge));
    return std::expected<void, ExportError>();
  });
  if (!summed) return summed;
  counters.total_bytes += size;
  if (counters.total_bytes > kMaxExportTotalBytes) return fail(ExportErrorKind::kTooLarge);
  if (auto r = zip.begin_stored(e.name, size, crc); !r) {
    return io(fmt::format("zip file {}: {}", e.name, r.error().text));
  }
  auto copied = stream_pass(provider, e, run, [&](std::span<const uint8_t> bytes) {
    if (auto r = zip.write_stored(bytes); !r) {
      return std::expected<void, ExportError>(
          io(fmt::format("write {}: {}", e.name, r.error().text)));
    }
    return std::expected<void, ExportError>();
  });
  if (!copied) return copied;
  if (auto r = zip.end_stored(); !r) return io(fmt::format("write {}: {}", e.name, r.error().text));
  ++counters.file_count;
  return {};
}

// Writes the planned entries in order; the first failure ends it.
[[nodiscard]] std::expected<void, ExportError> write_planned(
    const storage::StorageProvider& provider, const storage::TreeReader& reader, ZipWriter& zip,
    const std::vector<PlannedEntry>& plan, ExportCounters& counters, ExportRun& run) {
  size_t begin = 0;
  while (begin < plan.size()) {
    if (run.cancelled()) return fail(ExportErrorKind::kCancelled);
    if (plan[begin].streamed()) {
      if (auto r = add_streamed_file(provider, zip, plan[begin], counters, run); !r) return r;
      ++begin;
      continue;
    }
    std::vector<size_t> files;
    uint64_t ahead_bytes = 0;
    size_t end = begin;
    for (; end < plan.size(); ++end) {
      if (plan[end].is_dir) continue;
      const uint64_t size = plan[end].listed_size;
      if (plan[end].streamed()) break;
      if (!files.empty() && (files.size() == kAheadFiles || size > kAheadBytes - ahead_bytes)) {
        break;
      }
      files.push_back(end);
      ahead_bytes += std::min(size, kAheadBytes);
    }
    std::vector<ReadAhead> ahead(files.size());
    platform::parallel_for(files.size(), 0, [&](size_t k) {
      const PlannedEntry& e = plan[files[k]];
      auto bytes = reader.read(e.path);
      if (!bytes) {
        ahead[k].prepared = io(fmt::format("read {}: {}", e.path, bytes.error().to_display()));
        return;
      }
      ahead[k].bytes = std::move(*bytes);
      auto prepared = ZipWriter::prepare_file(ahead[k].bytes);
      if (prepared) {
        ahead[k].prepared = std::move(*prepared);
      } else {
        ahead[k].prepared = io(fmt::format("zip file {}: {}", e.name, prepared.error()));
      }
    });
    size_t next_file = 0;
    for (size_t i = begin; i < end; ++i) {
      const PlannedEntry& e = plan[i];
      if (e.is_dir) {
        if (auto r = zip.add_dir(e.name + "/"); !r) {
          return io(fmt::format("zip dir {}: {}", e.name, r.error()));
        }
        ++counters.dir_count;
        continue;
      }
      ReadAhead& file = ahead[next_file++];
      if (!file.prepared) return std::unexpected(std::move(file.prepared.error()));
      if (auto r = add_file_to_zip(zip, e.name, file.bytes, *file.prepared, counters); !r) {
        return r;
      }
      run.advance(file.bytes.size(), e.name);
      // Written: its memory can go before the rest of the chunk is.
      file = ReadAhead{};
    }
    begin = end;
  }
  return {};
}

}  // namespace

ipc::OrderedJson ExportError::to_json() const {
  static constexpr const char* kTags[] = {"notFound", "destInvalid", "tooLarge",
                                          "empty",    "io",          "cancelled"};
  ipc::OrderedJson out = ipc::OrderedJson::object();
  out["kind"] = kTags[static_cast<int>(kind)];
  if (kind == ExportErrorKind::kNotFound) out["path"] = text;
  if (kind == ExportErrorKind::kDestInvalid || kind == ExportErrorKind::kIo) out["reason"] = text;
  return out;
}

ipc::ErrorCode ExportError::code() const {
  switch (kind) {
    case ExportErrorKind::kNotFound:
      return ipc::ErrorCode::kNotFound;
    case ExportErrorKind::kDestInvalid:
      return ipc::ErrorCode::kInvalidPath;
    case ExportErrorKind::kTooLarge:
    case ExportErrorKind::kEmpty:
      return ipc::ErrorCode::kArchive;
    case ExportErrorKind::kCancelled:
      return ipc::ErrorCode::kCancelled;
    case ExportErrorKind::kIo:
      break;
  }
  return ipc::ErrorCode::kIo;
}

std::string ExportError::debug() const {
  switch (kind) {
    case ExportErrorKind::kNotFound:
      return "NotFound { path: " + quote_text(text) + " }";
    case ExportErrorKind::kDestInvalid:
      return "DestInvalid { reason: " + quote_text(text) + " }";
    case ExportErrorKind::kTooLarge:
      return "TooLarge";
    case ExportErrorKind::kEmpty:
      return "Empty";
    case ExportErrorKind::kCancelled:
      return "Cancelled";
    case ExportErrorKind::kIo:
      break;
  }
  return "Io { reason: " + quote_text(text) + " }";
}

void to_json(ipc::OrderedJson& out, const ExportProgress& p) {
  out = ipc::OrderedJson::object();
  out["current"] = p.current;
  out["total"] = p.total;
  out["currentFile"] = p.current_file;
}

void to_json(ipc::OrderedJson& out, const ExportSummary& s) {
  out = ipc::OrderedJson::object();
  out["destPath"] = s.dest_path;
  out["filesExported"] = s.files_exported;
  out["dirsExported"] = s.dirs_exported;
  out["bytesWritten"] = s.bytes_written;
  out["elapsedMs"] = s.elapsed_ms;
}

std::expected<ExportSummary, ExportError> export_to_zip(
    platform::Fs& fs, const storage::ProviderHandle& provider, const std::string& src_path,
    const std::string& dest_zip_path, const DestinationRules& rules,
    std::chrono::steady_clock::time_point start, const ExportProgressSink& progress,
    const ExportCancelFlag& cancel) {
  const std::string dest_dir = std::filesystem::path(dest_zip_path).parent_path().string();
  if (!dest_dir.empty()) {
    const auto st = fs.stat(dest_dir);
    if (!st || st->type != platform::FileType::kDirectory) {
      return fail(ExportErrorKind::kDestInvalid, "destination folder does not exist: " + dest_dir);
    }
  }
  if (auto problem = export_destination_problem(fs, provider->backend_info().location, src_path,
                                                dest_zip_path, rules)) {
    return fail(ExportErrorKind::kDestInvalid, std::move(*problem));
  }
  const auto is_file = provider->is_file(src_path);
  const bool source_is_file = is_file && *is_file;
  const std::string base = base_name(src_path);
  if (base.empty()) return fail(ExportErrorKind::kNotFound, src_path);

  // The plan first, so that an export past the bound fails before anything is read.
  std::vector<PlannedEntry> plan;
  std::expected<void, ExportError> walked;
  if (source_is_file) {
    auto info = provider->file_info(src_path);
    plan.push_back(PlannedEntry{base, src_path, info ? info->size : 0});
  } else if (auto listing = provider->list_entries(src_path); !listing) {
    // A path the vault refuses (outside it, or in its own folder) is not missing:
    // the provider's text says what is wrong with it.
    walked = listing.error().kind == storage::ErrorKind::kInvalidPath
                 ? io(listing.error().to_display())
                 : fail(ExportErrorKind::kNotFound, src_path);
  } else {
    walked = add_dir_to_zip(*provider, src_path, base, plan);
  }
  uint64_t listed = 0;
  for (const PlannedEntry& e : plan) listed += e.listed_size;
  if (listed > kMaxExportTotalBytes) return fail(ExportErrorKind::kTooLarge);
  if (!walked && plan.empty()) return std::unexpected(std::move(walked.error()));

  const std::string part_path = dest_zip_path + ".part";
  auto created = ZipWriter::create(fs, part_path);
  if (!created) return io(fmt::format("create {}: {}", part_path, created.error()));
  ZipWriter& zip = **created;
  ExportCounters counters;
  ExportRun run(progress, cancel, read_total(plan));
  const auto planned = std::move(walked);
  const std::unique_ptr<storage::TreeReader> reader =
      source_is_file ? std::make_unique<storage::ReadEachFile>(*provider)
                     : provider->tree_reader(src_path);
  walked = write_planned(*provider, *reader, zip, plan, counters, run);
  if (walked && !planned) walked = planned;
  if (walked) run.advance(0, "", true);
  if (walked && counters.file_count == 0 && counters.dir_count == 0) {
    walked = fail(ExportErrorKind::kEmpty);
  }
  // A half-built or unfinished archive is worthless, whatever failed: removing it is
  // best effort, and the failure reported is the export's own.
  const auto discard = [&](ExportError error) {
    zip.close();
    (void)fs.remove_file(part_path);
    return std::unexpected(std::move(error));
  };
  if (!walked) return discard(std::move(walked.error()));
  if (auto r = zip.finish(); !r) return discard(io("finish zip: " + r.error()).error());
  if (auto r = zip.flush(); !r) return discard(io("flush zip: " + r.error()).error());
  if (auto r = zip.sync(); !r) return discard(io("fsync zip: " + r.error()).error());
  zip.close();
  if (auto r = fs.rename(part_path, dest_zip_path, platform::RenameMode::kReplace); !r) {
    return discard(
        io(fmt::format("rename {} -> {}: {}", part_path, dest_zip_path, r.error().message()))
            .error());
  }
  // The rename is durable only once the folder's entries are synced too; the archive
  // itself is complete either way, so a failure here is not worth failing for.
  (void)fs.sync_dir(dest_dir.empty() ? "." : dest_dir);
  ExportSummary summary;
  summary.dest_path = dest_zip_path;
  const auto written = fs.stat(dest_zip_path);
  summary.bytes_written = written ? written->size : 0;
  summary.elapsed_ms = millis_since(start);
  summary.files_exported = counters.file_count;
  summary.dirs_exported = counters.dir_count;
  return summary;
}

std::expected<ExportSummary, ExportError> run_export_job(
    platform::Fs& fs, const storage::ProviderHandle& provider, const std::string& src_path,
    const std::string& dest_zip_path, const DestinationRules& rules,
    std::chrono::steady_clock::time_point start, const ExportProgressSink& progress,
    const ExportCancelFlag& cancel) {
  const auto log = target_logger(kLogTarget);
  const char* storage = provider->backend_info().name == "libsql" ? "db" : "fs";
  log->info("[export-zip] start src={} dest={} storage={}", src_path, dest_zip_path, storage);
  auto result =
      export_to_zip(fs, provider, src_path, dest_zip_path, rules, start, progress, cancel);
  if (!result) {
    log->error("[export-zip] failed src={} reason={} elapsed_ms={}", src_path,
               result.error().debug(), millis_since(start));
    return result;
  }
  log->info("[export-zip] done dest={} files={} dirs={} bytes={} elapsed_ms={}", result->dest_path,
            result->files_exported, result->dirs_exported, result->bytes_written,
            result->elapsed_ms);
  return result;
}

}  // namespace quillory::archive
