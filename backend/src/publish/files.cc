#include "publish/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "platform/app_folders.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

PublishError link_refused(std::string_view path) {
  return PublishError::io(fmt::format("refusing to write through the symbolic link {}", path));
}

}  // namespace

Expected<void> write_file_atomic(platform::Fs& fs, std::string_view path, std::string_view bytes) {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    if (auto made = fs.create_dirs(path.substr(0, slash)); !made) {
      return std::unexpected(PublishError::from_fs(made.error()));
    }
  }
  if (auto written = fs.write_atomic(path, bytes); !written) {
    return std::unexpected(PublishError::from_fs(written.error()));
  }
  return {};
}

Expected<std::string> set_aside_copy(platform::Fs& fs, std::string_view dir, std::string_view stem,
                                     std::string_view bytes) {
  constexpr int kAttempts = 1000;
  const uint64_t secs = unix_time_secs();
  const auto name = [&](int attempt) {
    return platform::join_path(
        dir, attempt == 0 ? fmt::format("{}-corrupt-{}.json", stem, secs)
                          : fmt::format("{}-corrupt-{}-{}.json", stem, secs, attempt));
  };
  auto temp = fs.write_temp_sibling(name(0), bytes, true);
  if (!temp) return std::unexpected(PublishError::from_fs(temp.error()));
  // The rename that refuses an existing name is what makes the name ours.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path = name(attempt);
    auto moved = fs.rename_staged(*temp, path, platform::RenameMode::kNoReplace);
    if (moved) {
      (void)fs.sync_dir(dir);
      return path;
    }
    if (moved.error().code != EEXIST) {
      (void)fs.remove_staged(*temp);
      return std::unexpected(PublishError::from_fs(moved.error()));
    }
  }
  (void)fs.remove_staged(*temp);
  return std::unexpected(PublishError::from_fs(platform::FsError{EEXIST, name(0)}));
}

Expected<std::string> make_dirs_below(platform::Fs& fs, std::string_view base,
                                      std::string_view relative) {
  if (auto made = fs.create_dirs(base); !made) {
    return std::unexpected(PublishError::from_fs(made.error()));
  }
  std::string path(base);
  for (std::string_view part : platform::path_parts(relative)) {
    path = platform::join_path(path, part);
    auto created = fs.create_dir(path);
    if (created) continue;
    if (created.error().code != EEXIST)
      return std::unexpected(PublishError::from_fs(created.error()));
    auto st = fs.lstat(path);
    if (!st) return std::unexpected(PublishError::from_fs(st.error()));
    if (st->type == platform::FileType::kSymlink) return std::unexpected(link_refused(path));
    if (st->type != platform::FileType::kDirectory) {
      return std::unexpected(PublishError::from_fs(platform::FsError{ENOTDIR, path}));
    }
  }
  return path;
}

Expected<void> refuse_links_below(platform::Fs& fs, std::string_view base,
                                  std::string_view relative) {
  std::string path(base);
  for (std::string_view part : platform::path_parts(relative)) {
    path = platform::join_path(path, part);
    auto st = fs.lstat(path);
    if (!st) return {};  // nothing below a missing entry exists either
    if (st->type == platform::FileType::kSymlink) return std::unexpected(link_refused(path));
  }
  return {};
}

Expected<FileSystemSync> FileSystemSync::open(platform::Fs& fs,
                                              std::span<const std::string> folders) {
  std::vector<platform::FileHandle> handles;
  std::vector<std::string> names;
  for (const std::string& folder : folders) {
    auto handle = fs.open_read(folder);
    if (!handle) {
      for (platform::FileHandle h : handles) (void)fs.close(h);
      return std::unexpected(PublishError::from_fs(handle.error()));
    }
    handles.push_back(*handle);
    names.push_back(folder);
  }
  return FileSystemSync(fs, std::move(handles), std::move(names));
}

FileSystemSync::FileSystemSync(FileSystemSync&& other) noexcept
    : fs_(other.fs_), handles_(std::move(other.handles_)), folders_(std::move(other.folders_)) {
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

Expected<void> replace_files(platform::Fs& fs, const std::string& root,
                             std::span<const FileText> files) {
  auto disk = FileSystemSync::open(fs, std::span(&root, 1));
  if (!disk) return std::unexpected(std::move(disk.error()));
  std::vector<std::string> temps;
  temps.reserve(files.size());
  Expected<void> step;
  for (const FileText& f : files) {
    auto temp = fs.write_temp_sibling(f.path, f.bytes, false);
    if (!temp) {
      step = std::unexpected(PublishError::from_fs(temp.error()));
      break;
    }
    temps.push_back(std::move(*temp));
  }
  if (step) step = disk->sync();
  size_t renamed = 0;
  for (; step && renamed < temps.size(); ++renamed) {
    if (auto moved =
            fs.rename_staged(temps[renamed], files[renamed].path, platform::RenameMode::kReplace);
        !moved) {
      step = std::unexpected(PublishError::from_fs(moved.error()));
      break;
    }
  }
  for (size_t i = renamed; i < temps.size(); ++i) (void)fs.remove_staged(temps[i]);
  if (renamed > 0) {
    if (auto synced = disk->sync(); step && !synced) step = std::move(synced);
  }
  return step;
}

}  // namespace quillory::publish
