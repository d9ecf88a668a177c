#include "storage/fs_entry.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <vector>

#include "platform/fs.h"
#include "platform/utf8.h"
#include "storage/fs_path.h"

namespace quillory::storage {
namespace {

FileTime to_file_time(platform::FsTime t) { return FileTime{t.secs, t.nanos}; }

// The shown form of a path: the root as "/", a leading "." as ".", every other
// "." dropped, ".." kept unresolved, names joined by one "/"; none when a
// component is not UTF-8.
std::optional<std::string> entry_path_text(std::string_view path) {
  std::string out;
  if (path.starts_with('/')) out = "/";
  bool first = true;
  for (const std::string_view part : platform::path_parts(path)) {
    const bool leading = first && out.empty();
    first = false;
    if (part == "." && !leading) continue;
    if (!platform::is_valid_utf8(part)) return std::nullopt;
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

// The final name, empty for a root, a lone "." or a path ending in "..".
std::string entry_name(std::string_view shown) {
  const std::string_view name = final_name(shown);
  if (name == "." || name == "..") return {};
  return std::string(name);
}

}  // namespace

StorageError io_error(const platform::FsError& e) { return StorageError::io_errno(e.code); }

StorageError read_metadata_error(const platform::FsError& e) {
  return StorageError::message("Err on read metadata: " + e.message());
}

FileEntry describe(platform::Fs& fs, std::string_view io_path, std::string_view shown,
                   const platform::FileStat& st, EntryText text) {
  FileEntry e;
  e.file_path = std::string(shown);
  e.file_name = entry_name(shown);
  e.created = to_file_time(st.created);
  e.last_modified = to_file_time(st.modified);
  e.last_accessed = to_file_time(st.accessed);
  e.size = st.size;
  // No write bit for anyone: the nearest thing to a read-only attribute.
  e.readonly = (st.mode & 0222) == 0;
  e.is_dir = st.type == platform::FileType::kDirectory;
  // Only regular files count as files: reading a FIFO or a device could block
  // or never end.
  e.is_file = st.type == platform::FileType::kRegular;
  if (e.is_file && text == EntryText::kRead && st.size <= kMaxListedTextBytes) {
    auto read = fs.read_file(io_path, kMaxListedTextBytes, st.size);
    // An unreadable or non-UTF-8 file still lists, with no text.
    if (read && platform::is_valid_utf8(*read)) e.file_text = std::move(*read);
  }
  return e;
}

StorageResult<FileEntry> file_entry_from_path(platform::Fs& fs, std::string_view path) {
  auto st = fs.stat(path);
  if (!st) return std::unexpected(read_metadata_error(st.error()));
  auto shown = entry_path_text(path);
  if (!shown) {
    return std::unexpected(StorageError::message("Err on normalize path: " + std::string(path)));
  }
  return describe(fs, path, *shown, *st);
}

std::optional<std::string> link_target_inside(platform::Fs& fs, std::string_view root_real,
                                              std::string_view link_path) {
  auto target = fs.canonical(link_path);
  if (!target) return std::nullopt;
  if (!platform::is_within(root_real, *target)) {
    spdlog::warn("[fs] skipped {}: the link leads out of the vault to {}", link_path, *target);
    return std::nullopt;
  }
  // Nor into the vault's own folder, unless the link lies there itself.
  const std::string hidden = platform::join_path(root_real, kVaultHiddenFolder);
  if (platform::is_within(hidden, *target) && !platform::is_within(hidden, link_path)) {
    spdlog::warn("[fs] skipped {}: the link leads into the vault's own folder", link_path);
    return std::nullopt;
  }
  return std::move(*target);
}

StorageResult<FileEntry> describe_inside(platform::Fs& fs, std::string_view root_real,
                                         std::string_view io_path, std::string_view shown,
                                         platform::FileType hint, EntryText text) {
  const bool plain = hint == platform::FileType::kRegular || hint == platform::FileType::kDirectory;
  if (plain) {
    auto st = fs.stat(io_path);
    if (!st) return std::unexpected(read_metadata_error(st.error()));
    return describe(fs, io_path, shown, *st, text);
  }
  auto lst = fs.lstat(io_path);
  if (!lst) return std::unexpected(read_metadata_error(lst.error()));
  if (lst->type != platform::FileType::kSymlink) return describe(fs, io_path, shown, *lst, text);
  auto target = link_target_inside(fs, root_real, io_path);
  if (!target) {
    return std::unexpected(StorageError::message("Err on read metadata: unusable link"));
  }
  auto st = fs.stat(*target);
  if (!st) return std::unexpected(read_metadata_error(st.error()));
  return describe(fs, io_path, shown, st->type == platform::FileType::kDirectory ? *lst : *st,
                  text);
}

}  // namespace quillory::storage
