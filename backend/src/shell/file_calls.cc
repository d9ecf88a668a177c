/*
 * Carries out folder and file operations on a GatePlace, which pairs a root folder with a relative
 * path below it. Most calls open the folder holding the entry through open_parent, hand its handle
 * to a DirCloser, and then act on the last name relative to that handle; listing and recursive
 * creation open the place itself. An empty relative path means the root, which has no name to act
 * on, so several calls settle that case before opening a parent. Error codes become text in
 * failed.
 */
#include "shell/file_calls.h"

#include <fmt/format.h>

#include <cerrno>

#include "storage/fs_path.h"

namespace quillory::shell {
namespace {

std::unexpected<std::string> failed(std::string_view what, const GatePlace& place, int err) {
  return std::unexpected(
      fmt::format("failed to {} {}: {}", what, place.path, platform::errno_text(err)));
}

// The folder that holds the place's entry, opened down from the place's root.
platform::FsResult<platform::OpenDir> open_parent(platform::Fs& fs, const GatePlace& place) {
  // For "a/b.md" this opens "a" below the root. The false leaves missing folders uncreated, unlike
  // the true in make_folder.
  return fs.open_dir_below(place.root, storage::parent_path(place.rel), false);
}

// The view points into place.rel, so the place must outlive it.
std::string_view name_of(const GatePlace& place) { return storage::final_name(place.rel); }

}  // namespace

bool place_exists(platform::Fs& fs, const GatePlace& place) {
  if (place.rel.empty()) return fs.lstat(place.root).has_value();
  auto dir = open_parent(fs, place);
  // The answer has no room for an error, so a parent that cannot be opened for whatever reason
  // counts as nothing there.
  if (!dir) return false;
  platform::DirCloser closer(fs, dir->handle);
  return fs.lstat_at(dir->handle, name_of(place)).has_value();
}

std::expected<void, std::string> make_folder(platform::Fs& fs, const GatePlace& place,
                                             bool recursive) {
  constexpr std::string_view kWhat = "create folder";
  if (recursive) {
    // Creating is a side effect of opening the path down from the root; the handle that comes back
    // has no further use and is closed at once.
    auto made = fs.open_dir_below(place.root, place.rel, true);
    if (!made) return failed(kWhat, place, made.error().code);
    (void)fs.close(made->handle);
    return {};
  }
  if (place.rel.empty()) return {};  // the place's folder itself exists
  auto dir = open_parent(fs, place);
  if (!dir) return failed(kWhat, place, dir.error().code);
  platform::DirCloser closer(fs, dir->handle);
  auto made = fs.create_dir_at(dir->handle, name_of(place));
  if (made) return {};
  // Creating first and looking only after EEXIST leaves no gap between a check and the creation.
  // The code alone does not say what holds the name: a file or a link gives it too, and only a
  // real folder counts as success, so a link to a folder still fails.
  if (made.error().code == EEXIST) {
    auto st = fs.lstat_at(dir->handle, name_of(place));
    if (st && st->type == platform::FileType::kDirectory) return {};
  }
  return failed(kWhat, place, made.error().code);
}

std::expected<std::vector<FolderEntry>, std::string> list_folder(platform::Fs& fs,
                                                                 const GatePlace& place) {
  constexpr std::string_view kWhat = "read folder";
  auto dir = fs.open_dir_below(place.root, place.rel, false);
  if (!dir) return failed(kWhat, place, dir.error().code);
  platform::DirCloser closer(fs, dir->handle);
  auto entries = fs.list_dir_at(dir->handle);
  if (!entries) return failed(kWhat, place, entries.error().code);
  std::vector<FolderEntry> out;
  out.reserve(entries->size());
  for (const platform::DirEntry& e : *entries) {
    FolderEntry entry{e.name};
    platform::FileType type = e.type;
    // Some file systems leave the type out of a listing. If the second look fails as well, the
    // entry is still listed, with all its flags false.
    if (type == platform::FileType::kUnknown) {
      auto st = fs.lstat_at(dir->handle, e.name);
      if (st) type = st->type;
    }
    // Must be set before the target's type replaces the link's own: a link to a folder ends with
    // is_link and is_dir both true.
    entry.is_link = type == platform::FileType::kSymlink;
    if (entry.is_link) {
      // Where it leads is only described, never entered.
      auto target = fs.stat(platform::join_path(dir->path, e.name));
      // A dangling link keeps the type kSymlink, so is_dir and is_file both stay false.
      if (target) type = target->type;
    }
    entry.is_dir = type == platform::FileType::kDirectory;
    entry.is_file = type == platform::FileType::kRegular;
    out.push_back(std::move(entry));
  }
  return out;
}

std::expected<std::string, std::string> read_place(platform::Fs& fs, const GatePlace& place) {
  constexpr std::string_view kWhat = "read file";
  auto dir = open_parent(fs, place);
  if (!dir) return failed(kWhat, place, dir.error().code);
  platform::DirCloser closer(fs, dir->handle);
  auto text = fs.read_file_at(*dir, name_of(place));
  if (!text) return failed(kWhat, place, text.error().code);
  // The string lives inside the expected, so without the move the whole file would be copied.
  return std::move(*text);
}

std::expected<void, std::string> write_place(platform::Fs& fs, const GatePlace& place,
                                             std::string_view bytes, WriteMode mode) {
  constexpr std::string_view kWhat = "write file";
  if (place.rel.empty()) return failed(kWhat, place, EISDIR);
  auto dir = open_parent(fs, place);
  if (!dir) return failed(kWhat, place, dir.error().code);
  platform::DirCloser closer(fs, dir->handle);
  const std::string_view name = name_of(place);
  // Replacing needs no open file here and returns early; the steps below serve only append and
  // create.
  if (mode == WriteMode::kReplace) {
    auto written = fs.write_atomic_at(*dir, name, bytes);
    if (!written) return failed(kWhat, place, written.error().code);
    return {};
  }
  // A new file is the caller's alone; an appended one keeps what it has.
  auto file = mode == WriteMode::kCreateNew ? fs.create_new_at(dir->handle, name, 0600)
                                            : fs.open_append_at(dir->handle, name);
  if (!file) {
    // A failed open for append says "open file", which tells it from a failed write; creating says
    // "write file" for both.
    return failed(mode == WriteMode::kCreateNew ? kWhat : "open file", place, file.error().code);
  }
  auto step = fs.write(*file, bytes);
  // Closed even after a failed write, so the handle does not leak. A close can report a delayed
  // write error, so its failure counts too, but only when the write itself succeeded: the first
  // error is the one told.
  auto closed = fs.close(*file);
  if (step && !closed) step = std::move(closed);
  if (!step) {
    // A half-written new file would stand in the way of the next kCreateNew under this name. An
    // appended file held text before this call, so it stays, perhaps with part of the new bytes.
    if (mode == WriteMode::kCreateNew) (void)fs.remove_at(dir->handle, name, false);
    return failed(kWhat, place, step.error().code);
  }
  return {};
}

std::expected<void, std::string> remove_place(platform::Fs& fs, const GatePlace& place,
                                              bool recursive) {
  constexpr std::string_view kWhat = "remove";
  // The allowed folder itself is never removed through a call inside it.
  if (place.rel.empty()) return failed(kWhat, place, EBUSY);
  auto dir = open_parent(fs, place);
  if (!dir) return failed(kWhat, place, dir.error().code);
  platform::DirCloser closer(fs, dir->handle);
  const std::string_view name = name_of(place);
  if (recursive) {
    auto removed = fs.remove_all_at(*dir, name);
    if (!removed) return failed(kWhat, place, removed.error().code);
    return {};
  }
  // Looks at the entry without following it, so a link to a folder is removed as a link and not
  // treated as a folder.
  auto st = fs.lstat_at(dir->handle, name);
  if (!st) return failed(kWhat, place, st.error().code);
  auto removed = fs.remove_at(dir->handle, name, st->type == platform::FileType::kDirectory);
  if (!removed) return failed(kWhat, place, removed.error().code);
  return {};
}

std::expected<void, std::string> rename_place(platform::Fs& fs, const GatePlace& from,
                                              const GatePlace& to) {
  constexpr std::string_view kWhat = "rename";
  // A root can be neither moved nor replaced. Failures name `from` throughout, even when `to` is
  // the cause.
  if (from.rel.empty() || to.rel.empty()) return failed(kWhat, from, EBUSY);
  auto from_dir = open_parent(fs, from);
  if (!from_dir) return failed(kWhat, from, from_dir.error().code);
  platform::DirCloser from_closer(fs, from_dir->handle);
  auto to_dir = open_parent(fs, to);
  if (!to_dir) return failed(kWhat, from, to_dir.error().code);
  platform::DirCloser to_closer(fs, to_dir->handle);
  // Both parents stay open across the rename, and the two places may have different roots. No copy
  // is tried when it fails.
  auto moved = fs.rename_at(from_dir->handle, name_of(from), to_dir->handle, name_of(to),
                            platform::RenameMode::kReplace);
  if (!moved) return failed(kWhat, from, moved.error().code);
  return {};
}

}  // namespace quillory::shell
