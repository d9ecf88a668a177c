#include "archive/zip_export.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "archive/archive_text.h"
#include "archive/zip_writer.h"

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

[[nodiscard]] std::expected<void, ExportError> add_file_to_zip(ZipWriter& zip,
                                                               const std::string& name,
                                                               std::span<const uint8_t> bytes,
                                                               ExportCounters& counters) {
  counters.total_bytes = bytes.size() > UINT64_MAX - counters.total_bytes
                             ? UINT64_MAX
                             : counters.total_bytes + bytes.size();
  if (counters.total_bytes > kMaxExportTotalBytes) return fail(ExportErrorKind::kTooLarge);
  if (auto r = zip.add_file(name, bytes); !r) {
    const char* what = r.error().stage == ZipWriter::FileStage::kStart ? "zip file" : "write";
    return io(fmt::format("{} {}: {}", what, name, r.error().text));
  }
  ++counters.file_count;
  return {};
}

[[nodiscard]] std::expected<void, ExportError> add_dir_to_zip(
    const storage::StorageProvider& provider, ZipWriter& zip, const std::string& folder_path,
    const std::string& prefix, ExportCounters& counters) {
  if (auto r = zip.add_dir(prefix + "/"); !r) {
    return io(fmt::format("zip dir {}: {}", prefix, r.error()));
  }
  ++counters.dir_count;
  auto listing = provider.list_directory(folder_path);
  if (!listing)
    return io(fmt::format("read dir {}: {}", folder_path, listing.error().to_display()));

  struct Child {
    const storage::FileEntry* entry;
    std::string key;
  };
  std::vector<Child> children;
  for (const storage::FileEntry& entry : listing->files) {
    if (entry.file_name.starts_with('.')) continue;
    children.push_back(Child{&entry, lower_case(entry.file_name)});
  }
  // Folders first, then by lower-cased name; equal keys keep the provider's order.
  std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
    if (a.entry->is_dir != b.entry->is_dir) return a.entry->is_dir;
    return a.key < b.key;
  });
  for (const Child& child : children) {
    const std::string name = prefix + "/" + child.entry->file_name;
    if (child.entry->is_dir) {
      if (auto r = add_dir_to_zip(provider, zip, child.entry->file_path, name, counters); !r) {
        return r;
      }
      continue;
    }
    auto bytes = provider.read_bytes(child.entry->file_path);
    if (!bytes) {
      return io(fmt::format("read {}: {}", child.entry->file_path, bytes.error().to_display()));
    }
    if (auto r = add_file_to_zip(zip, name, *bytes, counters); !r) return r;
  }
  return {};
}

}  // namespace

ipc::OrderedJson ExportError::to_json() const {
  static constexpr const char* kTags[] = {"notFound", "destInvalid", "tooLarge", "empty", "io"};
  ipc::OrderedJson out = ipc::OrderedJson::object();
  out["kind"] = kTags[static_cast<int>(kind)];
  if (kind == ExportErrorKind::kNotFound) out["path"] = text;
  if (kind == ExportErrorKind::kDestInvalid || kind == ExportErrorKind::kIo) out["reason"] = text;
  return out;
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
    case ExportErrorKind::kIo:
      break;
  }
  return "Io { reason: " + quote_text(text) + " }";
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
    const std::string& dest_zip_path, std::chrono::steady_clock::time_point start) {
  const std::string dest_dir = std::filesystem::path(dest_zip_path).parent_path().string();
  if (!dest_dir.empty()) {
    const auto st = fs.stat(dest_dir);
    if (!st || st->type != platform::FileType::kDirectory) {
      return fail(ExportErrorKind::kDestInvalid, "destination folder does not exist: " + dest_dir);
    }
  }
  const auto is_file = provider->is_file(src_path);
  const bool source_is_file = is_file && *is_file;
  const std::string base = base_name(src_path);
  if (base.empty()) return fail(ExportErrorKind::kNotFound, src_path);

  const std::string part_path = dest_zip_path + ".part";
  auto created = ZipWriter::create(fs, part_path);
  if (!created) return io(fmt::format("create {}: {}", part_path, created.error()));
  ZipWriter& zip = **created;
  ExportCounters counters;

  std::expected<void, ExportError> walked;
  if (source_is_file) {
    auto bytes = provider->read_bytes(src_path);
    walked = bytes ? add_file_to_zip(zip, base, *bytes, counters)
                   : io(fmt::format("read {}: {}", src_path, bytes.error().to_display()));
  } else if (!provider->list_directory(src_path)) {
    walked = fail(ExportErrorKind::kNotFound, src_path);
  } else {
    walked = add_dir_to_zip(*provider, zip, src_path, base, counters);
  }
  if (walked && counters.file_count == 0 && counters.dir_count == 0) {
    walked = fail(ExportErrorKind::kEmpty);
  }
  if (!walked) {
    // The half-built archive is worthless; removing it is best effort.
    zip.close();
    (void)fs.remove_file(part_path);
    return std::unexpected(std::move(walked.error()));
  }
  // From here on a failure leaves the ".part" file for a later export to reuse.
  if (auto r = zip.finish(); !r) return io("finish zip: " + r.error());
  if (auto r = zip.flush(); !r) return io("flush zip: " + r.error());
  if (auto r = zip.sync(); !r) return io("fsync zip: " + r.error());
  zip.close();
  if (auto r = fs.rename(part_path, dest_zip_path, platform::RenameMode::kReplace); !r) {
    return io(fmt::format("rename {} -> {}: {}", part_path, dest_zip_path, r.error().message()));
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
    const std::string& dest_zip_path, std::chrono::steady_clock::time_point start) {
  const auto log = target_logger(kLogTarget);
  const char* storage = provider->backend_info().name == "libsql" ? "db" : "fs";
  log->info("[export-zip] start src={} dest={} storage={}", src_path, dest_zip_path, storage);
  auto result = export_to_zip(fs, provider, src_path, dest_zip_path, start);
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
