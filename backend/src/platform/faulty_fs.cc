#include "platform/faulty_fs.h"

#include <algorithm>

namespace quillory::platform {
namespace {

std::unexpected<FsError> injected(int err, std::string_view path) {
  return std::unexpected(FsError{err, std::string(path)});
}

}  // namespace

void FaultyFs::fail_nth(FsOp op, int n, int err) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{op, n, err, false, nullptr});
}

void FaultyFs::before_nth(FsOp op, int n, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{op, n, 0, false, std::move(action)});
}

void FaultyFs::fail_always(FsOp op, int err) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{op, 0, err, true, nullptr});
}

void FaultyFs::reset() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  calls_.fill(0);
}

int FaultyFs::calls(FsOp op) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<size_t>(op)];
}

int FaultyFs::check(FsOp op) {
  int err = 0;
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard lock(mutex_);
    ++calls_[static_cast<size_t>(op)];
    ++calls_[static_cast<size_t>(FsOp::kAny)];
    for (Rule& r : rules_) {
      if (r.op != op && r.op != FsOp::kAny) continue;
      if (r.always) {
        if (err == 0) err = r.err;
        continue;
      }
      // Every one-shot rule counts this call, even when another rule fires first.
      if (--r.countdown != 0) continue;
      if (r.action) {
        actions.push_back(std::move(r.action));
      } else if (err == 0) {
        err = r.err;
      }
    }
    std::erase_if(rules_, [](const Rule& r) { return !r.always && r.countdown <= 0; });
  }
  for (auto& action : actions) action();
  return err;
}

FsResult<FileHandle> FaultyFs::open_read(std::string_view path) {
  if (int err = check(FsOp::kOpenRead)) return injected(err, path);
  return base_.open_read(path);
}

FsResult<FileHandle> FaultyFs::open_read_no_link(std::string_view path) {
  if (int err = check(FsOp::kOpenRead)) return injected(err, path);
  return base_.open_read_no_link(path);
}

FsResult<FileHandle> FaultyFs::create_new(std::string_view path,
                                          std::optional<uint32_t> exact_mode) {
  if (int err = check(FsOp::kCreateNew)) return injected(err, path);
  return base_.create_new(path, exact_mode);
}

FsResult<size_t> FaultyFs::read(FileHandle h, std::span<char> buffer) {
  if (int err = check(FsOp::kRead)) return injected(err, "");
  return base_.read(h, buffer);
}

FsResult<size_t> FaultyFs::read_at_offset(FileHandle h, uint64_t offset, std::span<char> buffer) {
  if (int err = check(FsOp::kRead)) return injected(err, "");
  return base_.read_at_offset(h, offset, buffer);
}

FsResult<void> FaultyFs::write(FileHandle h, std::string_view bytes) {
  if (int err = check(FsOp::kWrite)) return injected(err, "");
  return base_.write(h, bytes);
}

FsResult<void> FaultyFs::sync(FileHandle h) {
  if (int err = check(FsOp::kSync)) return injected(err, "");
  return base_.sync(h);
}

FsResult<void> FaultyFs::close(FileHandle h) {
  const int err = check(FsOp::kClose);
  // The handle is released either way, as a real close does.
  auto closed = base_.close(h);
  if (err != 0) return injected(err, "");
  return closed;
}

FsResult<void> FaultyFs::rename(std::string_view from, std::string_view to, RenameMode mode) {
  if (int err = check(FsOp::kRename)) return injected(err, from);
  return base_.rename(from, to, mode);
}

FsResult<void> FaultyFs::sync_dir(std::string_view path) {
  if (int err = check(FsOp::kSyncDir)) return injected(err, path);
  return base_.sync_dir(path);
}

FsResult<void> FaultyFs::sync_file_system(FileHandle h) {
  if (int err = check(FsOp::kSyncFileSystem)) return injected(err, "");
  return base_.sync_file_system(h);
}

FsResult<void> FaultyFs::hard_link(std::string_view from, std::string_view to) {
  if (int err = check(FsOp::kHardLink)) return injected(err, from);
  return base_.hard_link(from, to);
}

FsResult<void> FaultyFs::remove_file(std::string_view path) {
  if (int err = check(FsOp::kRemoveFile)) return injected(err, path);
  return base_.remove_file(path);
}

FsResult<void> FaultyFs::remove_dir(std::string_view path) {
  if (int err = check(FsOp::kRemoveDir)) return injected(err, path);
  return base_.remove_dir(path);
}

FsResult<void> FaultyFs::create_dir(std::string_view path) {
  if (int err = check(FsOp::kCreateDir)) return injected(err, path);
  return base_.create_dir(path);
}

FsResult<std::vector<DirEntry>> FaultyFs::list_dir(std::string_view path) {
  if (int err = check(FsOp::kListDir)) return injected(err, path);
  return base_.list_dir(path);
}

FsResult<FileStat> FaultyFs::stat(std::string_view path) {
  if (int err = check(FsOp::kStat)) return injected(err, path);
  return base_.stat(path);
}

FsResult<FileStat> FaultyFs::lstat(std::string_view path) {
  if (int err = check(FsOp::kLstat)) return injected(err, path);
  return base_.lstat(path);
}

FsResult<std::string> FaultyFs::canonical(std::string_view path) {
  if (int err = check(FsOp::kCanonical)) return injected(err, path);
  return base_.canonical(path);
}

FsResult<FileHandle> FaultyFs::open_lock_file(std::string_view path) {
  if (int err = check(FsOp::kOpenLockFile)) return injected(err, path);
  return base_.open_lock_file(path);
}

FsResult<bool> FaultyFs::try_lock(FileHandle h) {
  if (int err = check(FsOp::kTryLock)) return injected(err, "");
  return base_.try_lock(h);
}

FsResult<FileHandle> FaultyFs::open_dir(std::string_view path) {
  if (int err = check(FsOp::kOpenDir)) return injected(err, path);
  return base_.open_dir(path);
}

FsResult<FileHandle> FaultyFs::open_dir_at(FileHandle dir, std::string_view name) {
  if (int err = check(FsOp::kOpenDir)) return injected(err, name);
  return base_.open_dir_at(dir, name);
}

FsResult<FileHandle> FaultyFs::open_read_at(FileHandle dir, std::string_view name) {
  if (int err = check(FsOp::kOpenRead)) return injected(err, name);
  return base_.open_read_at(dir, name);
}

FsResult<FileHandle> FaultyFs::create_new_at(FileHandle dir, std::string_view name,
                                             std::optional<uint32_t> exact_mode) {
  if (int err = check(FsOp::kCreateNew)) return injected(err, name);
  return base_.create_new_at(dir, name, exact_mode);
}

FsResult<FileHandle> FaultyFs::open_append_at(FileHandle dir, std::string_view name) {
  if (int err = check(FsOp::kOpenAppend)) return injected(err, name);
  return base_.open_append_at(dir, name);
}

FsResult<void> FaultyFs::create_dir_at(FileHandle dir, std::string_view name) {
  if (int err = check(FsOp::kCreateDir)) return injected(err, name);
  return base_.create_dir_at(dir, name);
}

FsResult<void> FaultyFs::rename_at(FileHandle from_dir, std::string_view from, FileHandle to_dir,
                                   std::string_view to, RenameMode mode) {
  if (int err = check(FsOp::kRename)) return injected(err, from);
  return base_.rename_at(from_dir, from, to_dir, to, mode);
}

FsResult<void> FaultyFs::remove_at(FileHandle dir, std::string_view name, bool folder) {
  if (int err = check(folder ? FsOp::kRemoveDir : FsOp::kRemoveFile)) return injected(err, name);
  return base_.remove_at(dir, name, folder);
}

FsResult<FileStat> FaultyFs::lstat_at(FileHandle dir, std::string_view name) {
  if (int err = check(FsOp::kLstat)) return injected(err, name);
  return base_.lstat_at(dir, name);
}

FsResult<FileStat> FaultyFs::stat_handle(FileHandle h) {
  if (int err = check(FsOp::kStat)) return injected(err, "");
  return base_.stat_handle(h);
}

FsResult<std::vector<DirEntry>> FaultyFs::list_dir_at(FileHandle dir) {
  if (int err = check(FsOp::kListDir)) return injected(err, "");
  return base_.list_dir_at(dir);
}

}  // namespace quillory::platform
