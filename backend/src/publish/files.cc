/*
 * Writes files so that a crash or a failure leaves no half-written file under a final name. Bytes
 * go to temporary files in the target folder first and get their real names by rename.
 * `set_aside_copy` does this for one file under a fresh name, while `replace_files` does it for a
 * group, with a `FileSystemSync` flushing the disk before and after the renames.
 */
#include "publish/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "publish/text.h"

namespace quillory::publish {

Expected<std::string> set_aside_copy(platform::Fs& fs, const platform::OpenDir& dir,
                                     std::string_view stem, std::string_view bytes) {
  constexpr int kAttempts = 1000;
  const uint64_t secs = unix_time_secs();
  const auto name = [&](int attempt) {
    // At second 1700000000 the stem "manifest" gives "manifest-corrupt-1700000000.json", then
    // "manifest-corrupt-1700000000-1.json", and so on up to "-999".
    return attempt == 0 ? fmt::format("{}-corrupt-{}.json", stem, secs)
                        : fmt::format("{}-corrupt-{}-{}.json", stem, secs, attempt);
  };
  auto temp = fs.write_temp_at(dir, name(0), bytes, true);
  if (!temp) return std::unexpected(PublishError::from_fs(temp.error()));
  // The rename that refuses an existing name is what makes the name ours.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string target = name(attempt);
    auto moved = fs.rename_staged_at(dir, *temp, dir, target, platform::RenameMode::kNoReplace);
    if (moved) {
      (void)fs.sync(dir.handle);
      return platform::join_path(dir.path, target);
    }
    // Only a taken name is worth another attempt; any other error would not be cured by a new
    // name, so the temporary file is removed and the error returned.
    if (moved.error().code != EEXIST) {
      (void)fs.remove_staged_at(dir, *temp);
      return std::unexpected(PublishError::from_fs(moved.error()));
    }
  }
  (void)fs.remove_staged_at(dir, *temp);
  // All 1000 names were taken: answers "file exists" for the first of them.
  return std::unexpected(
      PublishError::from_fs(platform::FsError{EEXIST, platform::join_path(dir.path, name(0))}));
}

Expected<FileSystemSync> FileSystemSync::open(platform::Fs& fs,
                                              std::span<const platform::OpenDir> folders) {
  std::vector<platform::FileHandle> handles;
  std::vector<std::string> names;
  std::vector<uint64_t> devices;
  for (const platform::OpenDir& folder : folders) {
    // Opens a handle of its own on the same folder, so this object can close it without touching
    // the caller's `OpenDir`.
    auto handle = fs.open_dir_at(folder.handle, ".");
    if (!handle) {
      // No object owns the handles collected so far, so they must be closed by hand here.
      for (platform::FileHandle h : handles) (void)fs.close(h);
      return std::unexpected(PublishError::from_fs(handle.error()));
    }
    // One sync covers a whole file system: a second folder on it adds nothing but
    // another wait on the disk. A folder that cannot be told apart is synced too.
    if (auto st = fs.stat_handle(*handle); st) {
      if (std::find(devices.begin(), devices.end(), st->device) != devices.end()) {
        (void)fs.close(*handle);
        continue;
      }
      devices.push_back(st->device);
    }
    // The two vectors grow together: `sync` uses the index of a handle to name its folder in the
    // error.
    handles.push_back(*handle);
    names.push_back(folder.path);
  }
  return FileSystemSync(fs, std::move(handles), std::move(names));
}

FileSystemSync::FileSystemSync(FileSystemSync&& other) noexcept
    : fs_(other.fs_), handles_(std::move(other.handles_)), folders_(std::move(other.folders_)) {
  // The moved-from object must hold no handles, or its destructor would close those now owned
  // here.
  other.handles_.clear();
}

FileSystemSync::~FileSystemSync() {
  for (platform::FileHandle h : handles_) (void)fs_->close(h);
}

Expected<void> FileSystemSync::sync() {
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (auto synced = fs_->sync_file_system(handles_[i]); !synced) {
      return std::unexpected(
          PublishError::io(fmt::format("cannot write the files under {} to the disk: {}",
                                       folders_[i], synced.error().message())));
    }
  }
  return {};
}

// Replaces the files in four steps: write every temporary file, sync, rename, sync again. The
// group is not atomic: files renamed before a failure keep their new content. Only the file system
// of `root` is synced, so the folders in `files` need to be on it for the crash guarantee to hold.
Expected<void> replace_files(platform::Fs& fs, const platform::OpenDir& root,
                             std::span<const FileText> files) {
  // Opened before anything is written, so a failure here leaves nothing to clean up.
  auto disk = FileSystemSync::open(fs, std::span(&root, 1));
  if (!disk) return std::unexpected(std::move(disk.error()));
  std::vector<std::string> temps;
  temps.reserve(files.size());
  Expected<void> step;
  for (const FileText& f : files) {
    auto temp = fs.write_temp_at(f.dir, f.name, f.bytes, false);
    if (!temp) {
      step = std::unexpected(PublishError::from_fs(temp.error()));
      break;
    }
    // `temps[i]` belongs to `files[i]`; the rename and the cleanup below depend on this order.
    temps.push_back(std::move(*temp));
  }
  // The bytes must reach the disk before the renames, or a crash could leave a final name with
  // incomplete content.
  if (step) step = disk->sync();
  size_t renamed = 0;
  for (; step && renamed < temps.size(); ++renamed) {
    const FileText& f = files[renamed];
    if (auto moved = fs.rename_staged_at(f.dir, temps[renamed], f.dir, f.name,
                                         platform::RenameMode::kReplace);
        !moved) {
      step = std::unexpected(PublishError::from_fs(moved.error()));
      break;
    }
  }
  // Removes the temporary files that got no final name. With three files and a failed second
  // rename, `renamed` is 1, so the last two are removed and the first stays replaced.
  for (size_t i = renamed; i < temps.size(); ++i) (void)fs.remove_staged_at(files[i].dir, temps[i]);
  if (renamed > 0) {
    // Runs even after a failed rename, to make the finished ones durable; its own error is
    // reported only when no earlier one is held.
    if (auto synced = disk->sync(); step && !synced) step = std::move(synced);
  }
  return step;
}

}  // namespace quillory::publish
